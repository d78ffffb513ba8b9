// Lossy UTF-8 decoding with carry-over, after the well-formed byte sequences of Unicode
// (no overlong forms, no surrogates, nothing above U+10FFFF).
#include "ws/output_decoder.hpp"

#include <algorithm>

namespace zuvo::app::ws {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the sequence a lead byte starts and the allowed range of its second byte;
// length 0 for a byte that never starts one.
struct Lead {
    int length;
    unsigned char lo, hi;
};

Lead lead_of(unsigned char b) {
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

} // namespace

std::size_t append_utf8_lossy(std::string& out, std::string_view in, bool final) {
    out.reserve(out.size() + in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        // Copy a run of ASCII at once.
        std::size_t j = i;
        while (j < n && static_cast<unsigned char>(in[j]) < 0x80)
            ++j;
        out.append(in.data() + i, j - i);
        i = j;
        if (i == n)
            break;
        const Lead lead = lead_of(static_cast<unsigned char>(in[i]));
        if (lead.length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        int good = 1; // bytes of the sequence that are well-formed so far
        while (good < lead.length && i + good < n) {
            const auto b = static_cast<unsigned char>(in[i + good]);
            const bool ok = good == 1 ? (b >= lead.lo && b <= lead.hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok)
                break;
            ++good;
        }
        if (good == lead.length) {
            out.append(in.data() + i, static_cast<std::size_t>(good));
            i += static_cast<std::size_t>(good);
        } else if (i + good == n && !final) {
            return i; // the rest of this character comes later
        } else {
            out += replacement;
            i += static_cast<std::size_t>(good);
        }
    }
    return n;
}

std::string utf8_lossy(std::string_view in) {
    std::string out;
    append_utf8_lossy(out, in, true);
    return out;
}

std::string OutputDecoder::decode(const protocol::Uuid& session, std::uint64_t seq,
                                  std::string_view bytes) {
    Stream& s = sessions_[session];
    std::string out;
    if (!s.carry.empty()) {
        const bool follows = seq > s.last_seq || (seq == 0 && s.last_seq == 0);
        if (follows) {
            // Complete the carried character with the first bytes of this frame; frame bytes
            // that do not complete it are decoded again below.
            const std::size_t carried = s.carry.size();
            const auto need = static_cast<std::size_t>(
                lead_of(static_cast<unsigned char>(s.carry[0])).length) - carried;
            std::string joined = std::move(s.carry);
            s.carry.clear();
            joined.append(bytes.substr(0, std::min(bytes.size(), need)));
            const std::size_t used = append_utf8_lossy(out, joined, false);
            if (used < carried) { // the frame was too short to finish the character
                s.carry = joined.substr(used);
                s.last_seq = seq;
                return out;
            }
            bytes.remove_prefix(used - carried);
        } else {
            out += replacement; // cut off by a break in the stream
            s.carry.clear();
        }
    }
    const std::size_t used = append_utf8_lossy(out, bytes, false);
    s.carry.assign(bytes.substr(used));
    s.last_seq = seq;
    return out;
}

void OutputDecoder::reset(const protocol::Uuid& session) { sessions_.erase(session); }

std::size_t OutputDecoder::carried(const protocol::Uuid& session) const {
    auto it = sessions_.find(session);
    return it == sessions_.end() ? 0 : it->second.carry.size();
}

} // namespace zuvo::app::ws
