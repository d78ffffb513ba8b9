// Fuzzes the terminal output decoder: output cut into frames at any byte decodes to the same
// text as the same bytes decoded whole, for two sessions at once, with gaps in the sequence
// numbers (a cut-off character shows as one U+FFFD) and resets (a carried piece is dropped);
// the text is always valid UTF-8.
#include "ws/output_decoder.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ws = zuvo::app::ws;

namespace {

bool valid_utf8(const std::string& s) {
    std::string again;
    return ws::append_utf8_lossy(again, s, true) == s.size() && again == s;
}

// What one session's frames must add up to: the bytes since the last cut, decoded whole.
struct Expected {
    std::string text;
    std::string pending; // bytes since the last gap or reset
    std::uint64_t last_seq = 0;

    void cut(bool keep_tail) {
        if (keep_tail) {
            text += ws::utf8_lossy(pending);
        } else {
            std::string done;
            ws::append_utf8_lossy(done, pending, false);
            text += done;
        }
        pending.clear();
    }
    // Text so far, and the bytes still carried.
    std::string now(std::size_t& carried) const {
        std::string out = text;
        carried = pending.size() - ws::append_utf8_lossy(out, pending, false);
        return out;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::array<zuvo::protocol::Uuid, 2> ids{};
    ids[1].bytes[15] = 1;
    ws::OutputDecoder decoder;
    std::array<Expected, 2> expected;
    std::array<std::string, 2> got;
    while (in.remaining_bytes() > 0) {
        const auto op = in.ConsumeIntegral<std::uint8_t>();
        const std::size_t s = op & 1;
        auto& e = expected[s];
        if ((op & 0x0e) == 0x0e) {
            decoder.reset(ids[s]);
            e.cut(false);
            e.last_seq = 0;
            continue;
        }
        // A frame that follows on the last (or carries no number, as the last did not), or
        // one that does not: a repeated, older or unnumbered number after a numbered one.
        std::uint64_t seq;
        switch ((op >> 1) & 7) {
        case 0:
            seq = 0;
            break;
        case 1:
            seq = e.last_seq;
            break;
        case 2:
            seq = e.last_seq / 2;
            break;
        default:
            seq = e.last_seq + 1 + (op >> 6);
            break;
        }
        const bool follows = seq > e.last_seq || (seq == 0 && e.last_seq == 0);
        const std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 16));
        const std::string text = decoder.decode(ids[s], seq, bytes);
        if (!valid_utf8(text))
            __builtin_trap();
        got[s] += text;
        if (!follows)
            e.cut(true);
        e.pending += bytes;
        e.last_seq = seq;
    }
    for (std::size_t s = 0; s < 2; ++s) {
        std::size_t carried = 0;
        if (expected[s].now(carried) != got[s] || decoder.carried(ids[s]) != carried)
            __builtin_trap();
    }
    return 0;
}
