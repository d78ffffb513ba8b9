// Texts shared by every reader and writer of the wire rules: value descriptions, error
// wording, float and string forms.
#include <zuvo/protocol/wire.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace zuvo::protocol {

namespace detail {

// Builds the error texts of the readers and the JSON text of the writers, by appending to strings.
// The error makers pair a ReadErrorKind with a message; those that name the offending value get
// its wording from describe_found, which in turn uses format_float and append_quoted_debug.
// Strings have two separate escapers: append_quoted_debug for error texts, which also hides
// invisible characters, and append_json_string for the wire. The scratch list is the only mutable
// state kept between calls, one list per thread, and clear_text_scratch empties it for reuse.
std::vector<std::string>& text_scratch() {
    thread_local std::vector<std::string> scratch;
    return scratch;
}

// Clearing keeps the list's capacity, so the next use need not allocate it again. A capacity above
// the limit is given up by assigning a new list, so one very large input does not hold its memory
// for the life of the thread. Either way the strings are destroyed, and views into them end here.
void clear_text_scratch(std::vector<std::string>& scratch) {
    constexpr std::size_t max_kept = 4096; // 128 KiB of strings
    if (scratch.capacity() > max_kept)
        scratch = std::vector<std::string>();
    else
        scratch.clear();
}

namespace {

std::string backquoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '`';
    out += s;
    out += '`';
    return out;
}

std::string element_count(std::size_t k) {
    return std::to_string(k) + (k == 1 ? " element" : " elements");
}

// Decodes one UTF-8 sequence at `i`; invalid bytes come back one at a time as themselves.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the six payload bits of the byte at i + k, or -1 when the text ends first or the byte
    // is no continuation byte. The checks below join these calls with &&, so a cut-off sequence is
    // never read past the end.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size())
            return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && cont(1) >= 0) {
        // For the bytes C3 A9 this is (0x03 << 6) | 0x29 = 0xE9, which is é.
        char32_t c = ((b0 & 0x1F) << 6) | cont(1);
        i += 2;
        return c;
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) >= 0 && cont(2) >= 0) {
        char32_t c = ((b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        i += 3;
        return c;
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) >= 0 && cont(2) >= 0 && cont(3) >= 0) {
        char32_t c = ((b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        i += 4;
        return c;
    }
    // Moving on by one byte even here guarantees that a caller's loop comes to an end.
    ++i;
    return 0xFFFFFFFF; // not UTF-8; the byte is copied unchanged
}

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Characters shown escaped in error texts besides the controls: format, separator,
// private-use, surrogate and unassigned code points, and combining marks. The ranges come from
// the Unicode data files at build time, sorted by first code point; overlaps are merged here.
struct CodeRange {
    // Both ends belong to the range.
    char32_t lo, hi;
};
constexpr CodeRange hidden_ranges_raw[] = {
#include "unicode_hidden.inc"
};
constexpr std::size_t raw_count = std::size(hidden_ranges_raw);

// The array has room for the case where nothing merges. Only the first `count` entries are
// meaningful; the rest stay zero, so a search must stop at `count`.
struct HiddenTable {
    std::array<CodeRange, raw_count> ranges{};
    std::size_t count = 0;
};

constexpr HiddenTable merge_hidden_ranges() {
    HiddenTable t;
    for (const auto& r : hidden_ranges_raw) {
        if (r.lo == 0x20 && r.hi == 0x20)
            continue; // the space is the one separator shown as itself
        // The + 1 also joins ranges that merely touch: 5-7 followed by 8-9 becomes 5-9. This works
        // only because the input is sorted by its first code point.
        if (t.count > 0 && r.lo <= t.ranges[t.count - 1].hi + 1) {
            // A range that lies wholly inside the previous one must not shorten it.
            if (r.hi > t.ranges[t.count - 1].hi)
                t.ranges[t.count - 1].hi = r.hi;
        } else {
            t.ranges[t.count++] = r;
        }
    }
    return t;
}

constexpr HiddenTable hidden_table = merge_hidden_ranges();

// Binary search over the merged table. As its ranges are sorted and do not overlap, only the last
// one that starts at or before c can contain it. When the search returns `first`, c lies below
// every range.
constexpr bool is_hidden(char32_t c) {
    const auto* first = hidden_table.ranges.data();
    const auto* last = first + hidden_table.count;
    // The last range that starts at or before c.
    const auto* it =
        std::upper_bound(first, last, c, [](char32_t v, const CodeRange& r) { return v < r.lo; });
    return it != first && c <= (it - 1)->hi;
}

// These checks run at build time, so a changed data file that hides ordinary letters or lets
// through a combining mark, an unassigned code point, a zero-width space or a private-use
// character stops the build.
static_assert(!is_hidden(U' ') && !is_hidden(U'a') && !is_hidden(U'\u00e9'));
static_assert(is_hidden(0x0301) && is_hidden(0x0378) && is_hidden(0x200B) && is_hidden(0xE000));

void append_hex_escape(std::string& out, char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
}

} // namespace

// Scalars are shown with their value, but arrays and objects only by kind, so their contents never
// swell the message.
std::string describe_found(JsonRef v) {
    const auto& n = v.node();
    switch (n.kind) {
    case NodeKind::null:
        return "null";
    case NodeKind::boolean:
        return n.boolean ? "boolean `true`" : "boolean `false`";
    case NodeKind::int64:
        return "integer `" + std::to_string(n.i64) + "`";
    case NodeKind::uint64:
        return "integer `" + std::to_string(n.u64) + "`";
    case NodeKind::float64:
        return "floating point `" + format_float(n.f64) + "`";
    case NodeKind::string: {
        std::string out = "string ";
        append_quoted_debug(out, n.text());
        return out;
    }
    case NodeKind::array:
        return "sequence";
    case NodeKind::object:
        return "map";
    }
    return "null";
}

ReadError invalid_type(JsonRef v, std::string_view expected) {
    return {ReadErrorKind::invalid_type,
            "invalid type: " + describe_found(v) + ", expected " + std::string(expected)};
}

ReadError invalid_record_type(JsonRef v, const RecordInfo& info) {
    return invalid_type(v, std::string(info.is_variant ? "struct variant " : "struct ") +
                               std::string(info.name));
}

// For a number of an acceptable type whose value does not fit, as opposed to invalid_type. The
// number itself appears in the text, as in "invalid value: integer `300`, expected ...".
ReadError invalid_int_value(JsonRef v, std::string_view expected) {
    return {ReadErrorKind::invalid_value,
            "invalid value: " + describe_found(v) + ", expected " + std::string(expected)};
}

ReadError missing_field(std::string_view key) {
    return {ReadErrorKind::missing_field, "missing field " + backquoted(key)};
}

ReadError duplicate_field(std::string_view key) {
    return {ReadErrorKind::duplicate_field, "duplicate field " + backquoted(key)};
}

// The wording follows the number of names: "expected `a`", "expected `a` or `b`", or "expected one
// of `a`, `b`, `c`".
ReadError unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    std::string msg = "unknown variant " + backquoted(text) + ", expected ";
    if (names.size() == 1) {
        msg += backquoted(names[0]);
    } else if (names.size() == 2) {
        msg += backquoted(names[0]) + " or " + backquoted(names[1]);
    } else {
        msg += "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i)
                msg += ", ";
            msg += backquoted(names[i]);
        }
    }
    return {ReadErrorKind::unknown_variant, std::move(msg)};
}

// With position 2 and three fields the text reads "invalid length 2, expected struct", then the
// record's name, then "with 3 elements".
ReadError short_array(std::size_t position, const RecordInfo& info, std::size_t field_count) {
    return {ReadErrorKind::invalid_length,
            "invalid length " + std::to_string(position) + ", expected " +
                (info.is_variant ? "struct variant " : "struct ") + std::string(info.name) +
                " with " + element_count(field_count)};
}

ReadError long_array(std::size_t count, std::size_t field_count) {
    return {ReadErrorKind::invalid_length, "invalid length " + std::to_string(count) +
                                               ", expected " + element_count(field_count) +
                                               " in sequence"};
}

// The same fault has a different wording in each read mode, and for direct text a different error
// kind as well. Server messages leave the switch and share the text of long_array.
ReadError long_record_array(std::size_t count, std::size_t field_count, const ReadContext& ctx) {
    switch (ctx.mode) {
    case ReadMode::command_argument:
        return {ReadErrorKind::invalid_length,
                "invalid length " + std::to_string(count) + ", expected fewer elements in array"};
    case ReadMode::direct_text:
        return {ReadErrorKind::trailing_characters, "trailing characters"};
    case ReadMode::server_message:
        break;
    }
    return long_array(count, field_count);
}

// Turns a tag into its index in `tags`, so the order of that list matters to the caller. Names are
// compared exactly, including case, and the first match wins.
Result<std::size_t> decode_tag(JsonRef tag, std::span<const std::string_view> tags,
                               const ReadContext& ctx) {
    const auto& n = tag.node();
    if (n.kind == NodeKind::string) {
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i] == n.text())
                return i;
        return unknown_variant(n.text(), tags);
    }
    // A whole number may be stored as either integer kind, so both are accepted. A negative one is
    // not an index and ends as an invalid type below.
    const bool non_negative_int =
        n.kind == NodeKind::uint64 || (n.kind == NodeKind::int64 && n.i64 >= 0);
    // Only server messages may give the tag as a number; in the other modes it gets the "variant
    // identifier" error.
    if (non_negative_int && ctx.mode == ReadMode::server_message) {
        const std::uint64_t i = n.kind == NodeKind::uint64 ? n.u64 : static_cast<std::uint64_t>(n.i64);
        // The comparison is done in 64 bits before the cast. With four tags, 3 is accepted and 4
        // is reported as out of range.
        if (i < tags.size())
            return static_cast<std::size_t>(i);
        return ReadError{ReadErrorKind::invalid_value,
                         "invalid value: " + describe_found(tag) +
                             ", expected variant index 0 <= i < " + std::to_string(tags.size())};
    }
    return invalid_type(tag, "variant identifier");
}

namespace {

// A template, so that a float gets the shortest digits that identify it as a float: 0.1f gives
// "0.1", whereas widening it to double first would give a long tail of digits.
template <class F> std::string format_shortest(F d) {
    // NaN, the infinities and zero are settled first: the first two have no digits or exponent to
    // take apart below, and zero must keep its sign.
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    if (d == 0)
        return std::signbit(d) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form: "-1.2345e+06".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits += c;
    // The exponent text still has its sign and padding, such as "+06"; stoi accepts both and gives
    // 6.
    const int exponent = std::stoi(std::string(sci.substr(e_pos + 1)));
    const int n = static_cast<int>(digits.size());
    const int p = exponent + 1; // value = 0.d1d2…dn × 10^p
    // Whole numbers: 1200000 has digits "12" and p = 7, so five zeros and ".0" follow. The limit
    // of 16 makes 1e15 the last power of ten written out; 1e16 has p = 17 and takes the exponent
    // form.
    if (n <= p && p <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(p - n), '0');
        out += ".0";
    } else if (0 < p && p <= 16) {
        // The point falls inside the digits: 123.45 has digits "12345" and p = 3. Here n > p, so
        // at least one digit follows the point.
        out += digits.substr(0, static_cast<std::size_t>(p));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(p));
    } else if (-5 < p && p <= 0) {
        // Small fractions: 0.00012 has digits "12" and p = -3, so three zeros come after the
        // point. 0.000012 is still written this way, while 0.0000012 has p = -5 and becomes
        // "1.2e-6".
        out += "0.";
        out.append(static_cast<std::size_t>(-p), '0');
        out += digits;
    } else {
        out += digits[0];
        // A single digit gets no point, as in "1e16".
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(p - 1);
    }
    return out;
}

} // namespace

std::string format_float(double d) { return format_shortest(d); }
std::string format_float(float f) { return format_shortest(f); }

// Decodes one character at a time. In the switch, `continue` goes on to the next character of the
// text, while `break` leads to the check for hidden characters.
void append_quoted_debug(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = next_code_point(s, i);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case 0:
            out += "\\0";
            continue;
        default:
            break;
        }
        // An undecodable byte is exempt from escaping, as its marker value is no real code point.
        // It is copied through like a visible character, from the original bytes.
        if (c != 0xFFFFFFFF && (c < 0x20 || in(c, 0x7F, 0x9F) || is_hidden(c)))
            append_hex_escape(out, c);
        else
            out.append(s.substr(start, i - start));
    }
    out += '"';
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Start of the bytes not yet copied. Plain stretches are appended in one piece: for a"b, the
    // quote at index 1 flushes "a", sets the run to 2, and the last append writes "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The byte must be unsigned here, or the bytes of non-ASCII characters could compare as
        // negative and be escaped. They pass through unchanged and are not validated.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

} // namespace detail

// Writes compact JSON by recursion, one call level for each level of nesting. Object members keep
// the order in which they are stored; nothing is sorted here.
void Codec<boost::json::value>::write(std::string& out, const boost::json::value& v) {
    namespace json = boost::json;
    switch (v.kind()) {
    case json::kind::null:
        out += "null";
        break;
    case json::kind::bool_:
        out += v.get_bool() ? "true" : "false";
        break;
    case json::kind::int64:
        Codec<std::int64_t>::write(out, v.get_int64());
        break;
    case json::kind::uint64:
        Codec<std::uint64_t>::write(out, v.get_uint64());
        break;
    case json::kind::double_:
        Codec<double>::write(out, v.get_double());
        break;
    case json::kind::string:
        detail::append_json_string(out, v.get_string());
        break;
    case json::kind::array: {
        out += '[';
        // The comma goes before every element but the first, so an empty array gives "[]" with no
        // special case.
        bool first = true;
        for (const auto& e : v.get_array()) {
            if (!first)
                out += ',';
            first = false;
            write(out, e);
        }
        out += ']';
        break;
    }
    case json::kind::object: {
        out += '{';
        bool first = true;
        for (const auto& kv : v.get_object()) {
            if (!first)
                out += ',';
            first = false;
            // Keys need the same escaping as string values, since they too may hold quotes or
            // control characters.
            detail::append_json_string(out, kv.key());
            out += ':';
            write(out, kv.value());
        }
        out += '}';
        break;
    }
    }
}

} // namespace zuvo::protocol
