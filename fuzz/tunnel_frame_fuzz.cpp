// Fuzzes the tunnel frame reader: any bytes give frames and then a clean end or an error, never
// a crash, and the result does not depend on how the bytes are cut into reads, neither in small
// reads nor in the reads straight into a large payload that the stream reader makes.
#include <zuvo/tunnel/frame.hpp>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Payloads this long or longer are read in place, as the stream reader does.
constexpr std::size_t in_place_from = 64 * 1024;
// The longest stream one input makes.
constexpr std::size_t stream_limit = 160 * 1024;
// Reads of the fuzzer's sizes per reading, of each kind; after them the rest arrives at once (a
// stream cut into one-byte reads would otherwise cost a hundred thousand steps per input).
constexpr std::size_t cut_limit = 2048;
// Frames compared per input: both readings stop after this many (a run of one byte can make
// tens of thousands of empty frames, which would cost most of the time and find nothing new).
constexpr std::size_t frames_compared = 1024;
constexpr std::size_t frame_facts = 3 * sizeof(std::size_t);

// The frames read, each as its kind, length and a hash of its payload (a stream of a few
// hundred kilobytes can hold tens of thousands of frames), and how the reading ended.
struct Outcome {
    std::string frames;
    std::optional<zuvo::tunnel::IoError> error;
    bool operator==(const Outcome&) const = default;
};

// How one reading cuts the stream: the size of each small read, and of each read into a
// payload, in turn (empty: everything at once, and never in place).
struct Cuts {
    std::vector<std::size_t> small;
    std::vector<std::size_t> in_place;
};

bool keep(Outcome& out, zuvo::tunnel::FrameDecoder::Step& step) {
    if (auto* f = std::get_if<zuvo::tunnel::Frame>(&step)) {
        const auto payload = zuvo::tunnel::payload_of(*f);
        if (payload.size() > zuvo::tunnel::frame_limit)
            __builtin_trap();
        const std::size_t facts[frame_facts / sizeof(std::size_t)] = {f->index(), payload.size(),
                                      std::hash<std::string_view>{}(payload)};
        out.frames.append(reinterpret_cast<const char*>(facts), sizeof facts);
        return true;
    }
    if (auto* e = std::get_if<zuvo::tunnel::IoError>(&step)) {
        if (e->text.empty())
            __builtin_trap();
        out.error = *e;
    }
    return false;
}

Outcome read_all(std::string_view bytes, const Cuts& cuts) {
    Outcome out;
    zuvo::tunnel::FrameDecoder d;
    std::size_t small_i = 0;
    std::size_t place_i = 0;
    std::string_view pending;
    for (;;) {
        if (out.frames.size() >= frames_compared * frame_facts)
            return out;
        auto step = d.decode(pending);
        if (keep(out, step))
            continue;
        if (out.error)
            return out;
        // Needs more.
        if (!cuts.in_place.empty() && d.payload_remaining() >= in_place_from) {
            const std::size_t want = place_i < cut_limit
                                         ? cuts.in_place[place_i++ % cuts.in_place.size()]
                                         : d.payload_remaining();
            auto room = d.payload_space(want);
            if (room.empty() || room.size() > want || room.size() > d.payload_remaining())
                __builtin_trap();
            const std::size_t n = std::min(room.size(), bytes.size());
            std::memcpy(room.data(), bytes.data(), n);
            bytes.remove_prefix(n);
            auto done = d.commit_payload(n);
            if (n == 0)
                break;
            if (!keep(out, done) && out.error)
                return out;
            continue;
        }
        if (bytes.empty())
            break;
        const std::size_t n =
            cuts.small.empty() || small_i >= cut_limit
                ? bytes.size()
                : std::min(cuts.small[small_i++ % cuts.small.size()], bytes.size());
        pending = bytes.substr(0, n);
        bytes.remove_prefix(n);
    }
    out.error = d.end();
    return out;
}

// The stream: literal pieces and runs of one byte, so that a short input can hold frames of
// any length up to a few hundred kilobytes.
std::string make_stream(FuzzedDataProvider& in) {
    std::string s;
    while (in.remaining_bytes() > 0 && s.size() < stream_limit) {
        if (in.ConsumeBool()) {
            s += in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 64));
        } else {
            const auto n = in.ConsumeIntegralInRange<std::size_t>(0, 100000);
            s.append(std::min(n, stream_limit - s.size()),
                     char(in.ConsumeIntegral<std::uint8_t>()));
        }
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Cuts cuts;
    const auto small_count = in.ConsumeIntegralInRange<std::size_t>(1, 4);
    for (std::size_t i = 0; i < small_count; ++i)
        cuts.small.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 70000));
    const auto place_count = in.ConsumeIntegralInRange<std::size_t>(1, 4);
    for (std::size_t i = 0; i < place_count; ++i)
        cuts.in_place.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 300000));
    const std::string stream = make_stream(in);
    if (read_all(stream, {}) != read_all(stream, cuts))
        __builtin_trap();
    return 0;
}
