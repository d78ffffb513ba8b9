// Our own strict base64 codec: its exact rules and fault texts are fixed; no library gives them.
#include <zuvo/protocol/base64_bytes.hpp>

#include <array>
#include <bit>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <string>

namespace zuvo::protocol::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol value of every byte; `bad` for everything outside the alphabet, '=' included.
constexpr std::uint8_t bad = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
    std::array<std::uint8_t, 256> t{};
    for (auto &v : t)
        v = bad;
    for (std::uint8_t i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}
constexpr auto values = make_values();

// The same values pre-shifted to their place in a 24-bit group, so that one group is the OR of
// four lookups. A byte outside the alphabet sets bit 31, which survives the OR: the fault check
// is one test after the loop instead of one branch per symbol.
constexpr std::uint32_t bad_bit = 0x80000000u;

constexpr std::array<std::uint32_t, 256> make_shifted(int shift) {
    std::array<std::uint32_t, 256> t{};
    for (std::size_t i = 0; i < 256; ++i)
        t[i] = values[i] == bad ? bad_bit : std::uint32_t{values[i]} << shift;
    return t;
}
constexpr auto d0 = make_shifted(18);
constexpr auto d1 = make_shifted(12);
constexpr auto d2 = make_shifted(6);
constexpr auto d3 = make_shifted(0);

// Writes the three bytes of a group as one 4-byte store; the fourth byte lands on the first byte
// of the next group, which is written afterwards (the last group is always written separately,
// and it yields at least one byte, so the store stays inside the buffer).
inline void store_group(std::uint8_t *dst, std::uint32_t v) {
    std::uint32_t word = v << 8;
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap32(word);
    std::memcpy(dst, &word, 4);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUVO_BASE64_AVX2 1

__attribute__((target("avx2"))) inline __m256i splat(int v) {
    return _mm256_set1_epi8(static_cast<char>(v));
}

// Each symbol class is a range; compared as signed bytes, so that bytes of 128 and above fall
// in no class.
__attribute__((target("avx2"))) inline __m256i in_range(__m256i c, int low, int high) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(c, splat(low - 1)),
                            _mm256_cmpgt_epi8(splat(high + 1), c));
}

// Decodes 32 symbols into 24 bytes per step, `blocks` steps, with AVX2; it writes 32 bytes per
// step, so the caller leaves 8 bytes of room after the last one. Returns the steps done: fewer
// than `blocks` when a step holds a byte outside the alphabet (the caller then reports it).
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char *src,
                                                              std::uint8_t *dst,
                                                              std::size_t blocks) {
    const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);   // a * 64 + b per byte pair
    const __m256i pack_halves = _mm256_set1_epi32(0x00011000);  // ab * 4096 + cd per pair of those
    // The three bytes of each 32-bit group, first byte first, in each 128-bit half.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    for (std::size_t k = 0; k < blocks; ++k, src += 32, dst += 24) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        const __m256i upper = in_range(c, 'A', 'Z');
        const __m256i lower = in_range(c, 'a', 'z');
        const __m256i digit = in_range(c, '0', '9');
        const __m256i plus = _mm256_cmpeq_epi8(c, splat('+'));
        const __m256i slash = _mm256_cmpeq_epi8(c, splat('/'));
        const __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                              _mm256_or_si256(_mm256_or_si256(digit, plus), slash));
        if (static_cast<std::uint32_t>(_mm256_movemask_epi8(valid)) != 0xffffffffu)
            return k;
        __m256i offset = _mm256_and_si256(upper, splat(-'A'));
        offset = _mm256_or_si256(offset, _mm256_and_si256(lower, splat(26 - 'a')));
        offset = _mm256_or_si256(offset, _mm256_and_si256(digit, splat(52 - '0')));
        offset = _mm256_or_si256(offset, _mm256_and_si256(plus, splat(62 - '+')));
        offset = _mm256_or_si256(offset, _mm256_and_si256(slash, splat(63 - '/')));
        const __m256i v = _mm256_add_epi8(c, offset);
        const __m256i groups = _mm256_madd_epi16(_mm256_maddubs_epi16(v, pack_pairs), pack_halves);
        const __m256i packed =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), gather);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), packed);
    }
    return blocks;
}

bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

bool is_symbol(unsigned char c) {
    return values[c] != bad;
}

ReadError fault(std::string text) {
    return make_error(ReadErrorKind::custom, std::move(text));
}

ReadError invalid_symbol(unsigned char byte, std::size_t offset) {
    return fault("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
                 ".");
}

// Finds the first fault of a text that the fast path refused, in the fixed order that decides
// which description wins when a text has several faults. Always returns an error.
ReadError describe_fault(std::string_view text) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t len = text.size();
    const std::size_t rest = len % 4;
    const std::size_t last_start = len - (rest == 0 ? 4 : rest);

    // A stray trailing byte (a line feed, say) is named before anything earlier.
    if (rest == 1 && at(len - 1) != '=' && !is_symbol(at(len - 1)))
        return invalid_symbol(at(len - 1), len - 1);

    for (std::size_t i = 0; i < last_start; ++i)
        if (!is_symbol(at(i)))
            return invalid_symbol(at(i), i);

    // The last group: padding may stand only in its third and fourth places, and only at the end.
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    for (std::size_t i = last_start; i < len; ++i) {
        const unsigned char c = at(i);
        if (c == '=') {
            if (i - last_start < 2)
                return invalid_symbol(c, i);
            if (pads == 0)
                first_pad = i;
            ++pads;
        } else if (pads > 0) {
            return invalid_symbol('=', first_pad);
        } else if (!is_symbol(c)) {
            return invalid_symbol(c, i);
        } else {
            ++symbols;
        }
    }

    if (symbols == 1 && pads == 0)
        return fault("Invalid input length: " + std::to_string(len));
    if (symbols + pads != 4)
        return fault("Invalid padding");

    const std::size_t last = last_start + symbols - 1;
    const unsigned unused_mask = symbols == 2 ? 0x0f : symbols == 3 ? 0x03 : 0;
    if (values[at(last)] & unused_mask)
        return fault("Invalid last symbol " + std::to_string(at(last)) + ", offset " +
                     std::to_string(last) + ".");

    // Unreachable for a text the fast path refused; kept so that a disagreement between the two
    // paths still reads as a failure rather than as success.
    return fault("Invalid padding");
}

} // namespace

void encode_append(std::string &out, std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    const std::size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4);
    char *dst = out.data() + start;
    const std::uint8_t *src = data.data();

    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = std::uint32_t{src[i]} << 16 | std::uint32_t{src[i + 1]} << 8 |
                                std::uint32_t{src[i + 2]};
        dst[0] = alphabet[v >> 18];
        dst[1] = alphabet[(v >> 12) & 63];
        dst[2] = alphabet[(v >> 6) & 63];
        dst[3] = alphabet[v & 63];
        dst += 4;
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{src[i]} << 16;
        dst[0] = alphabet[v >> 18];
        dst[1] = alphabet[(v >> 12) & 63];
        dst[2] = '=';
        dst[3] = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = std::uint32_t{src[i]} << 16 | std::uint32_t{src[i + 1]} << 8;
        dst[0] = alphabet[v >> 18];
        dst[1] = alphabet[(v >> 12) & 63];
        dst[2] = alphabet[(v >> 6) & 63];
        dst[3] = '=';
    }
}

std::string encode(std::span<const std::uint8_t> data) {
    std::string out;
    encode_append(out, data);
    return out;
}

Result<Bytes> decode(std::string_view text) {
    const std::size_t len = text.size();
    if (len == 0)
        return Bytes{};
    // Canonical text comes in whole groups of four; anything else is a fault.
    if (len % 4 != 0)
        return describe_fault(text);

    const auto *src = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t pads = (src[len - 1] == '=') + (src[len - 2] == '=');
    Bytes out(len / 4 * 3 - pads);
    std::uint8_t *dst = out.data();

    // Every group before the last one: four symbols, three bytes, faults folded into `seen`.
    const std::size_t full_groups = len / 4 - 1;
    std::size_t g = 0;
#ifdef ZUVO_BASE64_AVX2
    // Eight groups a step; each step writes 8 bytes past its own, which three more groups
    // cover.
    if (full_groups >= 11 && has_avx2()) {
        const std::size_t blocks = (full_groups - 3) / 8;
        const std::size_t done = decode_blocks_avx2(src, dst, blocks);
        if (done < blocks)
            return describe_fault(text);
        g = done * 8;
        src += done * 32;
        dst += done * 24;
    }
#endif
    std::uint32_t seen = 0;
    for (; g < full_groups; ++g, src += 4, dst += 3) {
        const std::uint32_t v = d0[src[0]] | d1[src[1]] | d2[src[2]] | d3[src[3]];
        seen |= v;
        store_group(dst, v);
    }
    if (seen & bad_bit)
        return describe_fault(text);

    // The last group: "xxxx", "xxx=" or "xx==", with the unused bits of the last symbol zero.
    const std::uint32_t a = d0[src[0]];
    const std::uint32_t b = d1[src[1]];
    const std::uint32_t c = pads >= 2 ? 0 : d2[src[2]];
    const std::uint32_t d = pads >= 1 ? 0 : d3[src[3]];
    const std::uint32_t v = a | b | c | d;
    const std::uint32_t unused = pads == 2 ? 0xffff : pads == 1 ? 0xff : 0;
    if ((v & bad_bit) || (v & unused))
        return describe_fault(text);
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    if (pads < 2)
        dst[1] = static_cast<std::uint8_t>(v >> 8);
    if (pads < 1)
        dst[2] = static_cast<std::uint8_t>(v);
    return out;
}

} // namespace zuvo::protocol::base64
