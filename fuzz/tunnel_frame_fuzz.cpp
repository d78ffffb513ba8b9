// Fuzzes the tunnel frame reader: any bytes give frames and then a clean end or an error, never
// a crash, and the result does not depend on how the bytes are cut into reads.
#include <zuvo/tunnel/frame.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

struct Outcome {
    std::vector<zuvo::tunnel::Frame> frames;
    std::optional<zuvo::tunnel::IoError> error;
    bool operator==(const Outcome&) const = default;
};

// Reads everything in pieces of `piece` bytes (0: all at once).
Outcome read_all(std::string_view bytes, std::size_t piece) {
    Outcome out;
    zuvo::tunnel::FrameDecoder d;
    while (!bytes.empty()) {
        const std::size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size());
        std::string_view in = bytes.substr(0, n);
        bytes.remove_prefix(n);
        while (!in.empty() || !d.at_boundary()) {
            auto step = d.decode(in);
            if (auto* f = std::get_if<zuvo::tunnel::Frame>(&step)) {
                if (zuvo::tunnel::payload_of(*f).size() > zuvo::tunnel::frame_limit)
                    __builtin_trap();
                out.frames.push_back(std::move(*f));
            } else if (auto* e = std::get_if<zuvo::tunnel::IoError>(&step)) {
                if (e->text.empty())
                    __builtin_trap();
                out.error = *e;
                return out;
            } else {
                break; // needs more
            }
        }
    }
    out.error = d.end();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks a read size to compare with reading everything at once.
    const std::size_t piece = 1 + data[0] % 7;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (read_all(bytes, 0) != read_all(bytes, piece))
        __builtin_trap();
    return 0;
}
