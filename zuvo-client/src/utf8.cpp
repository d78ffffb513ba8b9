// Own UTF-8 handling: the standard library has no lossy decoder.
#include "utf8.hpp"

namespace zuvo::client {

namespace {

// Length of the sequence starting at `i` when it is valid; otherwise 0 and `bad` is set to the
// length of its maximal invalid subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t &bad) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    // These bounds apply to the first continuation byte only; later ones may span 80 to BF. Some
    // lead bytes narrow them below, so a forbidden sequence already fails at its second byte.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        // With E0, a second byte under A0 would be an overlong form of a character below U+0800.
        need = 2, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        need = 2;
    } else if (c == 0xED) {
        // ED followed by A0 or more would encode a surrogate, U+D800 to U+DFFF.
        need = 2, hi = 0x9F;
    } else if (c == 0xF0) {
        need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        // F4 followed by 90 or more would lie beyond U+10FFFF.
        need = 3, hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t k = 0;
    for (; k < need && i + 1 + k < s.size(); ++k) {
        const auto d = static_cast<unsigned char>(s[i + 1 + k]);
        const bool ok = k == 0 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
        if (!ok) {
            break;
        }
    }
    if (k == need) {
        return need + 1;
    }
    // Counts the lead byte and the k good bytes after it. For E2 82 41, k is 1 and bad is 2, so
    // lossy decoding resumes at 41 and keeps that "A".
    bad = k + 1;
    return 0;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequence_at(bytes, i, bad);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequence_at(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-blank exists here, so the second search cannot return npos.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx and add 0; other bytes add 1.
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t len = utf8_length(text);
    // The test also keeps the unsigned difference from wrapping.
    if (len < width) {
        out.append(width - len, ' ');
    }
    return out;
}

} // namespace zuvo::client
