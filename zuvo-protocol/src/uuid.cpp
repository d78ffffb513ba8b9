// Our own UUID reader and writer: exact forms and fault texts are fixed; no library gives them.
#include <zuvo/protocol/uuid.hpp>

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace zuvo::protocol {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr std::string_view urn_prefix = "urn:uuid:";

// Where the four hyphens stand in the 36-character form, and the group lengths.
constexpr std::array<std::size_t, 4> hyphen_at = {8, 13, 18, 23};
constexpr std::array<std::size_t, 5> group_start = {0, 9, 14, 19, 24};
constexpr std::array<std::size_t, 5> group_len = {8, 4, 4, 4, 12};

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads 32 hex digits, skipping hyphens at the given places; false on any other character.
bool read_digits(std::string_view s, bool hyphenated, Uuid &out) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
            if (s[pos] != '-')
                return false;
            ++pos;
        }
        const int hi = hex_value(static_cast<unsigned char>(s[pos]));
        const int lo = hex_value(static_cast<unsigned char>(s[pos + 1]));
        if (hi < 0 || lo < 0)
            return false;
        out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return true;
}

bool try_parse(std::string_view text, Uuid &out) {
    if (text.size() == 32)
        return read_digits(text, false, out);
    if (text.size() == 36)
        return read_digits(text, true, out);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return read_digits(text.substr(1, 36), true, out);
    if (text.size() == 45 && text.starts_with(urn_prefix))
        return read_digits(text.substr(urn_prefix.size()), true, out);
    return false;
}

// The whole character that starts at `i`, as UTF-8. A byte that starts no valid sequence is
// shown as U+FFFD so that the description itself stays valid text.
std::string_view char_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xe  ? 3
                          : (c >> 3) == 0x1e ? 4
                                             : 0;
    if (n == 0 || i + n > s.size())
        return "\xef\xbf\xbd";
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
            return "\xef\xbf\xbd";
    return s.substr(i, n);
}

ReadError describe_fault(std::string_view text) {
    const auto fault = [](std::string message) {
        return make_error(ReadErrorKind::custom, std::move(message));
    };

    std::string_view inner = text;
    std::size_t offset = 0;
    bool wrapped = true;
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        inner = text.substr(1, text.size() - 2);
        offset = 1;
    } else if (text.starts_with(urn_prefix)) {
        inner = text.substr(urn_prefix.size());
        offset = urn_prefix.size();
    } else {
        wrapped = false;
    }

    std::size_t hyphens = 0;
    std::array<std::size_t, 4> hyphen_pos{};
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const auto c = static_cast<unsigned char>(inner[i]);
        if (c == '-') {
            if (hyphens < 4)
                hyphen_pos[hyphens] = i;
            ++hyphens;
        } else if (hex_value(c) < 0) {
            std::string m = "invalid character: expected an optional prefix of `urn:uuid:` "
                            "followed by [0-9a-fA-F-], found `";
            m += char_at(inner, i);
            m += "` at ";
            m += std::to_string(offset + i + 1);
            return fault(std::move(m));
        }
    }

    if (hyphens == 0 && !wrapped)
        return fault("invalid length: expected length 32 for simple format, found " +
                     std::to_string(text.size()));
    if (hyphens != 4)
        return fault("invalid group count: expected 5, found " + std::to_string(hyphens + 1));

    const auto group_fault = [&](std::size_t group, std::size_t found) {
        return fault("invalid group length in group " + std::to_string(group) + ": expected " +
                     std::to_string(group_len[group]) + ", found " + std::to_string(found));
    };
    // Groups before a misplaced hyphen are in place, so its group starts where the form says.
    for (std::size_t g = 0; g < 4; ++g)
        if (hyphen_pos[g] != hyphen_at[g])
            return group_fault(g, hyphen_pos[g] - group_start[g]);
    // All hyphens in place: the last group is at fault, measured on the whole text, wrapper
    // included, as the established description does.
    return group_fault(4, text.size() - group_start[4]);
}

} // namespace

bool Uuid::is_nil() const {
    for (auto b : bytes)
        if (b != 0)
            return false;
    return true;
}

void Uuid::append_to(std::string &out) const {
    const std::size_t start = out.size();
    out.resize(start + 36);
    char *dst = out.data() + start;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *dst++ = '-';
        *dst++ = hex_digits[bytes[i] >> 4];
        *dst++ = hex_digits[bytes[i] & 0x0f];
    }
}

std::string Uuid::to_string() const {
    std::string out;
    append_to(out);
    return out;
}

Result<Uuid> parse_uuid(std::string_view text) {
    Uuid out;
    if (try_parse(text, out))
        return out;
    return describe_fault(text);
}

Uuid new_uuid_v4() {
    Uuid u;
    // A failing system random source is a broken machine, not bad input: refuse to hand out a
    // predictable id.
    if (RAND_bytes(u.bytes.data(), static_cast<int>(u.bytes.size())) != 1)
        throw std::runtime_error("random source failed while making a UUID");
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | 0x40); // version 4
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    return u;
}

} // namespace zuvo::protocol
