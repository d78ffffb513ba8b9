// The one set of reading and writing rules that every wire record, tagged union and plain
// enumeration follows. Each record declares its keys once, beside its struct:
//
//     struct AuthResult {
//         bool success = false;
//         std::optional<std::string> message;
//         static constexpr RecordInfo record_info{"ServerMessage::AuthResult", true};
//         static constexpr auto fields() {
//             return FieldList{req("success", &AuthResult::success),
//                               dflt("message", &AuthResult::message)};
//         }
//     };
//
// and one generic reader (object and array form) and one generic writer serve them all.
#pragma once

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/error.hpp>
#include <zuvo/protocol/json_tree.hpp>
#include <zuvo/protocol/timestamp.hpp>
#include <zuvo/protocol/uuid.hpp>

#include <boost/json/value.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zuvo::protocol {

// ---------------------------------------------------------------------------------------------
// Declarations

// Where a value is read from; a few rules differ between the three paths.
enum class ReadMode : std::uint8_t {
    server_message,   // buffered members of a server message: numeric tags, `{}` enum bodies
    direct_text,      // a whole text read as one record (manifests, installer output)
    command_argument, // a desktop command argument: keys met in ascending order
};

// Where in the source text a reading error was found (direct text only).
struct ErrorPosition {
    bool known = false;
    std::uint32_t offset = 0;
};

struct ReadContext {
    ReadMode mode = ReadMode::server_message;
    // Set by the innermost reader that fails, when the tree keeps source spans.
    ErrorPosition* position = nullptr;
};

enum class Presence : std::uint8_t {
    required,  // absence is an error
    optional,  // absent or null gives none; its array element must still be present
    defaulted, // absent gives the default; may be left off the end of the array form
};

enum class WriteRule : std::uint8_t {
    always,          // written; an optional none is written as null
    omit_when_none,  // left out when the optional holds none
    omit_when_empty, // left out when the list, map or text is empty
    omit_when_false, // left out when the flag is false
};

template <class T, class M> struct Field {
    std::string_view key;
    M T::*member;
    Presence presence = Presence::required;
    WriteRule write = WriteRule::always;
    bool is_secret = false;
    std::string_view alias{};
    M (*make_default)() = nullptr;

    constexpr Field omit_when_none() const {
        auto f = *this;
        f.write = WriteRule::omit_when_none;
        return f;
    }
    constexpr Field omit_when_empty() const {
        auto f = *this;
        f.write = WriteRule::omit_when_empty;
        return f;
    }
    constexpr Field omit_when_false() const {
        static_assert(std::is_same_v<M, bool>, "only a flag is left out when false");
        auto f = *this;
        f.write = WriteRule::omit_when_false;
        return f;
    }
    // Shown as "***" in debug renderings.
    constexpr Field secret() const {
        auto f = *this;
        f.is_secret = true;
        return f;
    }
    // A second key accepted when reading; errors name the primary key.
    constexpr Field with_alias(std::string_view a) const {
        auto f = *this;
        f.alias = a;
        return f;
    }
};

template <class T, class M> constexpr Field<T, M> req(std::string_view key, M T::*m) {
    return {key, m, Presence::required};
}
template <class T, class M> constexpr Field<T, M> opt(std::string_view key, M T::*m) {
    return {key, m, Presence::optional};
}
template <class T, class M> constexpr Field<T, M> dflt(std::string_view key, M T::*m) {
    return {key, m, Presence::defaulted};
}
template <class T, class M> constexpr Field<T, M> dflt(std::string_view key, M T::*m, M (*make)()) {
    Field<T, M> f{key, m, Presence::defaulted};
    f.make_default = make;
    return f;
}

// The field table a record's `fields()` returns: a plain list with one slot per field. Not a
// std::tuple, whose constructors' constraints are checked for every record that declares one,
// which made reading the message and request headers take seconds in every file.
template <std::size_t I, class F> struct FieldSlot { F value; };
template <class Seq, class... F> struct FieldListBase;
template <std::size_t... I, class... F>
struct FieldListBase<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
    constexpr FieldListBase(F... f) : FieldSlot<I, F>{f}... {}
};
template <class... F> struct FieldList : FieldListBase<std::index_sequence_for<F...>, F...> {
    static constexpr std::size_t size = sizeof...(F);
    using FieldListBase<std::index_sequence_for<F...>, F...>::FieldListBase;
};
template <class... F> FieldList(F...) -> FieldList<F...>;

// The field at `I` of a field table.
template <std::size_t I, class F> constexpr const F& field_at(const FieldSlot<I, F>& slot) {
    return slot.value;
}

// Calls `fn` with every field of a field table.
template <class Fn, class... F>
constexpr decltype(auto) apply_fields(Fn&& fn, const FieldList<F...>& list) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
        return fn(field_at<I>(list)...);
    }
    (std::index_sequence_for<F...>{});
}

struct RecordInfo {
    std::string_view name;      // "Project", "ServerMessage::ClusterConfig", "ClientKind::App"
    bool is_variant = false;    // described as "struct variant …" rather than "struct …"
    bool optional_tail = false; // optional fields may be left off the end of the array form
};

struct UnionInfo {
    std::string_view name;    // "ClientKind"
    std::string_view tag_key; // "kind"
};

template <class T>
concept WireRecord = requires {
    { T::record_info } -> std::convertible_to<RecordInfo>;
    T::fields();
};

template <class T>
concept WireUnion = requires(T u) {
    { T::union_info } -> std::convertible_to<UnionInfo>;
    u.value;
};

// Plain enumerations specialise this with `name` and `names` (wire texts in declaration order).
template <class E> struct EnumTraits;

template <class E>
concept WireEnum = std::is_enum_v<E> && requires {
    EnumTraits<E>::names;
    EnumTraits<E>::name;
};

// ---------------------------------------------------------------------------------------------
// Shared texts (wire.cpp)

namespace detail {

std::string describe_found(JsonRef v);
// The thread's list where long lists of texts are made before their own storage; emptied after
// each use, and let go of when it grew large.
std::vector<std::string>& text_scratch();
void clear_text_scratch(std::vector<std::string>& scratch);
ReadError invalid_type(JsonRef v, std::string_view expected);
// "invalid type: …, expected struct X" (or "struct variant X").
ReadError invalid_record_type(JsonRef v, const RecordInfo& info);
ReadError invalid_int_value(JsonRef v, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_variant(std::string_view text, std::span<const std::string_view> names);
ReadError short_array(std::size_t position, const RecordInfo& info, std::size_t field_count);
ReadError long_array(std::size_t count, std::size_t field_count);
ReadError long_record_array(std::size_t count, std::size_t field_count, const ReadContext& ctx);

// Shortest round-trip decimal form: "1.0", "1.5", "1e16", "1.5e-6".
std::string format_float(double d);
std::string format_float(float f);
// Quoted, with the escapes used in error texts and debug renderings.
void append_quoted_debug(std::string& out, std::string_view s);
// Quoted JSON string: only '"', '\\' and control characters escaped.
void append_json_string(std::string& out, std::string_view s);

// Whether two texts of the same length `n` are equal. Keys and tags are short: they are
// compared a word at a time, without a call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    const auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (word(a + i) != word(b + i))
                return false;
        return word(a + n - 8) == word(b + n - 8); // the last 8, overlapping the one before
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

inline bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// Source offsets of a value, or SourceSpan::none when the tree keeps no spans.
inline const SourceSpan& span_of(JsonRef v) {
    static constexpr SourceSpan no_span{};
    return v.index < v.tree->spans.size() ? v.tree->spans[v.index] : no_span;
}

// Records where an error was found, unless a reader nearer to it already did.
inline void note_position(const ReadContext& ctx, std::uint32_t offset) {
    if (ctx.position && !ctx.position->known)
        *ctx.position = {true, offset};
}
inline void note_at_value(const ReadContext& ctx, JsonRef v) {
    note_position(ctx, span_of(v).end);
}

template <class I> constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<I, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<I, std::int64_t>)
        return "i64";
    else
        static_assert(sizeof(I) == 0, "unsupported integer width");
}

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T> struct is_map : std::false_type {};
template <class V> struct is_map<std::map<std::string, V>> : std::true_type {};

// Reads a value straight into `out`, which holds a default-constructed value (defined with the
// records below).
template <class M> std::optional<ReadError> read_into(M& out, JsonRef v, const ReadContext& ctx);

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Value codecs: read, write, debug

template <class T, class Enable = void> struct Codec;

template <> struct Codec<bool> {
    static Result<bool> read(JsonRef v, const ReadContext&) {
        if (v.kind() != NodeKind::boolean)
            return detail::invalid_type(v, "a boolean");
        return v.node().boolean;
    }
    static void write(std::string& out, bool b) { out += b ? "true" : "false"; }
    static void debug(std::string& out, bool b) { write(out, b); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static Result<I> read(JsonRef v, const ReadContext&) {
        constexpr auto name = detail::int_name<I>();
        const auto& n = v.node();
        if (n.kind == NodeKind::int64) {
            const std::int64_t x = n.i64;
            if constexpr (std::is_unsigned_v<I>) {
                if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<I>::max())
                    return detail::invalid_int_value(v, name);
            } else {
                if (x < std::numeric_limits<I>::min() || x > std::numeric_limits<I>::max())
                    return detail::invalid_int_value(v, name);
            }
            return static_cast<I>(x);
        }
        if (n.kind == NodeKind::uint64) {
            if (n.u64 > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return detail::invalid_int_value(v, name);
            return static_cast<I>(n.u64);
        }
        return detail::invalid_type(v, name);
    }
    static void write(std::string& out, I x) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, x);
        out.append(buf, r.ptr);
    }
    static void debug(std::string& out, I x) { write(out, x); }
};

template <class F> struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static Result<F> read(JsonRef v, const ReadContext&) {
        const auto& n = v.node();
        switch (n.kind) {
        case NodeKind::int64:
            return static_cast<F>(n.i64);
        case NodeKind::uint64:
            return static_cast<F>(n.u64);
        case NodeKind::float64:
            return static_cast<F>(n.f64);
        default:
            return detail::invalid_type(v, sizeof(F) == 4 ? "f32" : "f64");
        }
    }
    static void write(std::string& out, F x) {
        if (!std::isfinite(x))
            out += "null";
        else
            out += detail::format_float(x);
    }
    static void debug(std::string& out, F x) { out += detail::format_float(x); }
};

template <> struct Codec<std::string> {
    static Result<std::string> read(JsonRef v, const ReadContext&) {
        if (v.kind() != NodeKind::string)
            return detail::invalid_type(v, "a string");
        if (auto kept = v.tree->take_kept(v.node().text()))
            return std::move(*kept);
        return std::string(v.node().text());
    }
    static void write(std::string& out, const std::string& s) {
        detail::append_json_string(out, s);
    }
    static void debug(std::string& out, const std::string& s) {
        detail::append_quoted_debug(out, s);
    }
};

template <> struct Codec<Uuid> {
    static Result<Uuid> read(JsonRef v, const ReadContext&) {
        if (v.kind() != NodeKind::string)
            return detail::invalid_type(v, "a formatted UUID string");
        auto r = parse_uuid(v.node().text());
        if (!r)
            return ReadError{ReadErrorKind::invalid_value,
                             "UUID parsing failed: " + r.error().message};
        return *r;
    }
    static void write(std::string& out, const Uuid& u) {
        out += '"';
        u.append_to(out);
        out += '"';
    }
    static void debug(std::string& out, const Uuid& u) { u.append_to(out); }
};

template <> struct Codec<Timestamp> {
    static Result<Timestamp> read(JsonRef v, const ReadContext&) {
        if (v.kind() != NodeKind::string)
            return detail::invalid_type(v, "an RFC 3339 formatted date and time string");
        auto r = parse_rfc3339(v.node().text());
        if (!r)
            return ReadError{ReadErrorKind::invalid_value, r.error().message};
        return *r;
    }
    static void write(std::string& out, const Timestamp& t) {
        out += '"';
        append_rfc3339(out, t);
        out += '"';
    }
    static void debug(std::string& out, const Timestamp& t) { append_rfc3339(out, t); }
};

// Byte fields travel as base64 text.
template <> struct Codec<Bytes> {
    static Result<Bytes> read(JsonRef v, const ReadContext&) {
        if (v.kind() != NodeKind::string)
            return detail::invalid_type(v, "a string");
        auto r = base64::decode(v.node().text());
        if (!r)
            return ReadError{ReadErrorKind::invalid_value, r.error().message};
        return std::move(*r);
    }
    static void write(std::string& out, const Bytes& b) {
        out += '"';
        base64::encode_append(out, b);
        out += '"';
    }
    static void debug(std::string& out, const Bytes& b) {
        out += "<";
        out += std::to_string(b.size());
        out += " bytes>";
    }
};

template <> struct Codec<boost::json::value> {
    static Result<boost::json::value> read(JsonRef v, const ReadContext&) { return to_value(v); }
    static void write(std::string& out, const boost::json::value& v);
    static void debug(std::string& out, const boost::json::value& v) { write(out, v); }
};

template <class T> struct Codec<std::optional<T>> {
    static Result<std::optional<T>> read(JsonRef v, const ReadContext& ctx) {
        if (v.is_null())
            return std::optional<T>{};
        auto r = Codec<T>::read(v, ctx);
        if (!r)
            return r.error();
        return std::optional<T>{std::move(*r)};
    }
    static void write(std::string& out, const std::optional<T>& o) {
        if (o)
            Codec<T>::write(out, *o);
        else
            out += "null";
    }
    static void debug(std::string& out, const std::optional<T>& o) {
        if (!o) {
            out += "None";
            return;
        }
        out += "Some(";
        Codec<T>::debug(out, *o);
        out += ')';
    }
};

template <class T>
struct Codec<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    static Result<std::vector<T>> read(JsonRef v, const ReadContext& ctx) {
        if (v.kind() != NodeKind::array)
            return detail::invalid_type(v, "a sequence");
        if constexpr (std::is_same_v<T, std::string>) {
            // Strings the parser already made (JsonTree::take_text_list).
            if (v.tree->is_text_list(v.index))
                return v.tree->take_text_list();
            if (v.size() >= long_text_list) [[unlikely]]
                return read_long_texts(v, ctx);
        }
        Result<std::vector<T>> out{boost::system::in_place_value};
        out->reserve(v.size());
        for (auto e : v) {
            if constexpr (std::is_same_v<T, std::string>) {
                // A text is built in its place at its size.
                if (e.kind() == NodeKind::string) [[likely]] {
                    if (auto kept = e.tree->take_kept(e.node().text())) [[unlikely]]
                        out->push_back(std::move(*kept));
                    else
                        out->emplace_back(e.node().text());
                    continue;
                }
            }
            // Each element is read where it stays, so a record is never moved.
            if (auto err = detail::read_into(out->emplace_back(), e, ctx)) {
                detail::note_at_value(ctx, e);
                return std::move(*err);
            }
        }
        return out;
    }

    // From this many texts, a list's storage is a large block for the allocator.
    static constexpr std::uint32_t long_text_list = 32;

    // A long list of texts has its strings made before its storage. Asked for a large block,
    // glibc first sorts the small blocks freed since into its free lists; when the strings are
    // made first they take back the blocks the last message's strings freed, and little is
    // left to sort.
    static Result<std::vector<T>> read_long_texts(JsonRef v, const ReadContext& ctx) {
        auto& made = detail::text_scratch();
        struct Clear {
            std::vector<std::string>& made;
            ~Clear() { detail::clear_text_scratch(made); }
        } clear{made};
        for (auto e : v) {
            if (auto err = detail::read_into(made.emplace_back(), e, ctx)) {
                detail::note_at_value(ctx, e);
                return std::move(*err);
            }
        }
        return Result<std::vector<T>>{boost::system::in_place_value,
                                      std::make_move_iterator(made.begin()),
                                      std::make_move_iterator(made.end())};
    }

    static void write(std::string& out, const std::vector<T>& xs) {
        out += '[';
        for (std::size_t i = 0; i < xs.size(); ++i) {
            if (i)
                out += ',';
            Codec<T>::write(out, xs[i]);
        }
        out += ']';
    }
    static void debug(std::string& out, const std::vector<T>& xs) {
        out += '[';
        for (std::size_t i = 0; i < xs.size(); ++i) {
            if (i)
                out += ", ";
            Codec<T>::debug(out, xs[i]);
        }
        out += ']';
    }
};

template <class T> struct Codec<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(JsonRef v, const ReadContext& ctx) {
        if (v.kind() != NodeKind::object)
            return detail::invalid_type(v, "a map");
        std::map<std::string, T> out;
        for (auto m : v) {
            auto r = Codec<T>::read(m, ctx);
            if (!r) {
                detail::note_at_value(ctx, m);
                return r.error();
            }
            out.insert_or_assign(std::string(m.node().key()), std::move(*r)); // later value wins
        }
        return out;
    }
    static void write(std::string& out, const std::map<std::string, T>& xs) {
        out += '{';
        bool first = true;
        for (const auto& [k, x] : xs) {
            if (!first)
                out += ',';
            first = false;
            detail::append_json_string(out, k);
            out += ':';
            Codec<T>::write(out, x);
        }
        out += '}';
    }
    static void debug(std::string& out, const std::map<std::string, T>& xs) {
        out += '{';
        bool first = true;
        for (const auto& [k, x] : xs) {
            if (!first)
                out += ", ";
            first = false;
            detail::append_quoted_debug(out, k);
            out += ": ";
            Codec<T>::debug(out, x);
        }
        out += '}';
    }
};

// ---------------------------------------------------------------------------------------------
// Plain enumerations

template <class E> constexpr std::string_view enum_text(E e) {
    return EnumTraits<E>::names[static_cast<std::size_t>(e)];
}

template <class E> constexpr std::optional<E> enum_from_text(std::string_view s) {
    const auto& names = EnumTraits<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s)
            return static_cast<E>(i);
    return std::nullopt;
}

template <WireEnum E> struct Codec<E> {
    static Result<E> read(JsonRef v, const ReadContext& ctx) {
        const auto& names = EnumTraits<E>::names;
        std::span<const std::string_view> list(names.data(), names.size());
        switch (v.kind()) {
        case NodeKind::string: {
            if (auto e = enum_from_text<E>(v.node().text()))
                return *e;
            return detail::unknown_variant(v.node().text(), list);
        }
        case NodeKind::object: {
            if (v.size() != 1)
                return ReadError{ReadErrorKind::invalid_value,
                                 "invalid value: map, expected map with a single key"};
            auto m = *v.begin();
            auto e = enum_from_text<E>(m.node().key());
            if (!e) {
                detail::note_position(ctx, detail::span_of(m).key_end);
                return detail::unknown_variant(m.node().key(), list);
            }
            const bool empty_object = m.kind() == NodeKind::object && m.size() == 0;
            if (m.is_null() || (empty_object && ctx.mode == ReadMode::server_message))
                return *e;
            detail::note_at_value(ctx, m);
            return detail::invalid_type(m, "unit");
        }
        default:
            if (ctx.mode == ReadMode::direct_text) {
                // A single-pass reader stops where the value begins.
                detail::note_position(ctx, detail::span_of(v).begin);
                return ReadError{ReadErrorKind::syntax, "expected value"};
            }
            return detail::invalid_type(v, "string or map");
        }
    }
    static void write(std::string& out, E e) {
        out += '"';
        out += enum_text(e);
        out += '"';
    }
    static void debug(std::string& out, E e) { out += enum_text(e); }
};

// ---------------------------------------------------------------------------------------------
// Records

namespace detail {

template <class T> constexpr std::size_t field_count() {
    return std::remove_cvref_t<decltype(T::fields())>::size;
}

template <class M> bool is_none(const M& m) {
    if constexpr (is_optional<M>::value)
        return !m.has_value();
    else
        return false;
}

template <class M> bool is_empty(const M& m) {
    if constexpr (is_optional<M>::value)
        return !m.has_value() || is_empty(*m);
    else if constexpr (requires { m.empty(); })
        return m.empty();
    else
        return false;
}

template <class M> bool is_false(const M& m) {
    if constexpr (std::is_same_v<M, bool>)
        return !m;
    else
        return false;
}

// One field of a record written as `"key":value`, unless its rule leaves it out; `first` says
// whether none was written before. A function of the member's type, not a closure per field, so
// that every field of one type shares one copy of the code.
template <class M>
void write_field(std::string& out, const M& m, std::string_view key, WriteRule rule, bool& first) {
    if (rule == WriteRule::omit_when_none && is_none(m))
        return;
    if (rule == WriteRule::omit_when_empty && is_empty(m))
        return;
    if (rule == WriteRule::omit_when_false && is_false(m))
        return;
    if (!first)
        out += ',';
    first = false;
    out += '"';
    out += key; // keys are plain identifiers
    out += "\":";
    Codec<M>::write(out, m);
}

// One field of a record in a debug rendering; a secret shows as "***".
template <class M>
void debug_field(std::string& out, const M& m, std::string_view key, bool secret, bool& first) {
    if (!first)
        out += ", ";
    first = false;
    out += key;
    out += ": ";
    if (secret)
        out += "\"***\"";
    else
        Codec<M>::debug(out, m);
}

template <class T, class M> void set_default(T& out, const Field<T, M>& f) {
    auto& m = out.*f.member;
    if (f.make_default)
        m = f.make_default();
    else if constexpr (is_optional<M>::value)
        m.reset(); // most often none already: a check, not an assignment
    else
        m = M{};
}

template <class T, class M> bool may_leave_off(const Field<T, M>& f) {
    return f.presence == Presence::defaulted ||
           (f.presence == Presence::optional && T::record_info.optional_tail);
}

template <WireRecord T>
std::optional<ReadError> fill_record_object(T& out, JsonRef obj, std::uint32_t skip,
                                            const ReadContext& ctx);
template <WireRecord T>
std::optional<ReadError> fill_record_array(T& out, JsonRef arr, std::uint32_t offset,
                                           const ReadContext& ctx, bool is_body);
template <WireRecord T>
std::optional<ReadError> read_record_into(T& out, JsonRef v, const ReadContext& ctx);

// Reads a value straight into its member. Text, optional values and records take a short path
// that skips the result objects of their codecs; everything else goes through its codec.
template <class M> std::optional<ReadError> read_into(M& out, JsonRef v, const ReadContext& ctx) {
    if constexpr (std::is_same_v<M, std::string>) {
        if (v.kind() != NodeKind::string)
            return invalid_type(v, "a string");
        if (auto kept = v.tree->take_kept(v.node().text())) [[unlikely]]
            out = std::move(*kept);
        else
            out = std::string(v.node().text()); // built at its size, not grown from empty
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        if (v.is_null()) {
            out.reset();
            return std::nullopt;
        }
        if (v.kind() != NodeKind::string)
            return invalid_type(v, "a string");
        if (auto kept = v.tree->take_kept(v.node().text())) [[unlikely]]
            out = std::move(*kept);
        else
            out.emplace(v.node().text()); // built at its size, not assigned to an empty one
        return std::nullopt;
    } else if constexpr (is_optional<M>::value) {
        if (v.is_null()) {
            out.reset();
            return std::nullopt;
        }
        if (auto err = read_into(out.emplace(), v, ctx)) {
            out.reset();
            return err;
        }
        return std::nullopt;
    } else if constexpr (WireRecord<M>) {
        return read_record_into(out, v, ctx);
    } else {
        auto r = Codec<M>::read(v, ctx);
        if (!r)
            return std::move(r.error());
        out = std::move(*r);
        return std::nullopt;
    }
}

template <class T, class M>
std::optional<ReadError> read_field(T& out, const Field<T, M>& f, JsonRef v,
                                    const ReadContext& ctx) {
    return read_into(out.*f.member, v, ctx);
}

// The keys of a record's fields in declaration order, each with its alias (empty: none).
struct FieldKey {
    std::string_view key;
    std::string_view alias;
};

// A record's field table as one constant of static storage, which the readers refer to rather
// than building a copy of it on the stack in every call.
template <WireRecord T> inline constexpr auto fields_of = T::fields();

template <WireRecord T> constexpr auto field_keys() {
    constexpr auto fields = T::fields();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<FieldKey, sizeof...(I)>{
            FieldKey{field_at<I>(fields).key, field_at<I>(fields).alias}...};
    }
    (std::make_index_sequence<field_count<T>()>{});
}

template <WireRecord T> inline constexpr auto field_keys_of = field_keys<T>();

// The first field whose key or alias is `key`, or the number of fields when none is. Members
// mostly come in the order of the fields, so when no field has an alias the one after the last
// match (`next`) is tried first.
template <const auto& Keys> std::size_t match_field(std::string_view key, std::size_t next) {
    constexpr std::size_t n = Keys.size();
    constexpr bool aliases = [] {
        for (const auto& k : Keys)
            if (!k.alias.empty())
                return true;
        return false;
    }();
    auto same = [&](std::string_view k) { return same_text(k, key); };
    if constexpr (!aliases) {
        if (next < n && same(Keys[next].key))
            return next;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (same(Keys[i].key) || (aliases && !Keys[i].alias.empty() && same(Keys[i].alias)))
            return i;
    return n;
}

// Reads the members of an object, without the one at `skip` (a union's tag member), into
// `out`, which holds a default-constructed record.
template <WireRecord T>
std::optional<ReadError> fill_record_object(T& out, JsonRef obj, std::uint32_t skip,
                                            const ReadContext& ctx) {
    constexpr const auto& fields = fields_of<T>;
    constexpr std::size_t n = field_count<T>();
    static_assert(n <= 64, "records hold at most 64 fields");
    std::uint64_t seen = 0;
    std::optional<ReadError> err;
    std::size_t next = 0; // the field after the last one matched
    for (auto m : obj) {
        if (m.index == skip)
            continue;
        const std::size_t matched = match_field<field_keys_of<T>>(m.node().key(), next);
        if (matched == n)
            continue; // a member no field names is ignored
        next = matched + 1;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((I == matched &&
                    [&] {
                        const auto& f = field_at<I>(fields);
                        if (seen & (std::uint64_t{1} << I)) {
                            err = duplicate_field(f.key);
                            note_position(ctx, span_of(m).key_end);
                        } else {
                            seen |= std::uint64_t{1} << I;
                            if (auto e = read_field(out, f, m, ctx)) [[unlikely]] {
                                err = std::move(e);
                                note_at_value(ctx, m);
                            }
                        }
                        return true;
                    }()) ||
                   ...);
        }
        (std::make_index_sequence<n>{});
        if (err)
            return err;
    }
    constexpr std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    if (seen == all)
        return err; // every field was given
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
            if (seen & (std::uint64_t{1} << I))
                return false;
            const auto& f = field_at<I>(fields);
            if (f.presence == Presence::required) {
                err = missing_field(f.key);
                note_at_value(ctx, obj); // found at the closing brace
                return true;
            }
            set_default(out, f);
            return false;
        }() || ...));
    }
    (std::make_index_sequence<n>{});
    return err;
}

template <WireRecord T>
Result<T> read_record_object(JsonRef obj, std::uint32_t skip, const ReadContext& ctx) {
    Result<T> out{boost::system::in_place_value};
    if (auto err = fill_record_object(*out, obj, skip, ctx))
        return std::move(*err);
    return out;
}

// Reads the elements of an array from `offset` on (1 after a union's or message's tag) into
// `out`, which holds a default-constructed record.
template <WireRecord T>
std::optional<ReadError> fill_record_array(T& out, JsonRef arr, std::uint32_t offset,
                                           const ReadContext& ctx, bool is_body) {
    constexpr const auto& fields = fields_of<T>;
    constexpr std::size_t n = field_count<T>();
    const std::size_t count = arr.size() - offset;
    std::optional<ReadError> err;
    auto it = arr.begin();
    for (std::uint32_t i = 0; i < offset; ++i)
        ++it;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
            const auto& f = field_at<I>(fields);
            if (I < count) {
                if (auto e = read_field(out, f, *it, ctx)) [[unlikely]] {
                    err = std::move(e);
                    note_at_value(ctx, *it);
                }
                ++it;
            } else if (may_leave_off(f)) {
                set_default(out, f);
            } else {
                err = short_array(I, T::record_info, n);
                note_at_value(ctx, arr); // found at the closing bracket
            }
            return err.has_value();
        }() || ...));
    }
    (std::make_index_sequence<n>{});
    if (err)
        return err;
    if (count > n) {
        note_position(ctx, span_of(*it).begin); // the first element too many
        return is_body ? long_array(count, n) : long_record_array(count, n, ctx);
    }
    return std::nullopt;
}

template <WireRecord T>
Result<T> read_record_array(JsonRef arr, std::uint32_t offset, const ReadContext& ctx,
                            bool is_body) {
    Result<T> out{boost::system::in_place_value};
    if (auto err = fill_record_array(*out, arr, offset, ctx, is_body))
        return std::move(*err);
    return out;
}

// Reads a record in either form into `out`, which holds a default-constructed record.
template <WireRecord T>
std::optional<ReadError> read_record_into(T& out, JsonRef v, const ReadContext& ctx) {
    if (v.kind() == NodeKind::object)
        return fill_record_object(out, v, UINT32_MAX, ctx);
    if (v.kind() == NodeKind::array)
        return fill_record_array(out, v, 0, ctx, false);
    return invalid_record_type(v, T::record_info);
}

} // namespace detail

template <WireRecord T> struct Codec<T> {
    static Result<T> read(JsonRef v, const ReadContext& ctx) {
        Result<T> out{boost::system::in_place_value};
        if (auto err = detail::read_record_into(*out, v, ctx))
            return std::move(*err);
        return out;
    }

    // Writes the fields after an opening brace; `first` says whether one was written before.
    static void write_fields(std::string& out, const T& v, bool first) {
        apply_fields(
            [&](const auto&... f) {
                (detail::write_field(out, v.*f.member, f.key, f.write, first), ...);
            },
            T::fields());
    }

    static void write(std::string& out, const T& v) {
        out += '{';
        write_fields(out, v, true);
        out += '}';
    }

    static void debug(std::string& out, const T& v) {
        const auto name = T::record_info.name;
        const auto colon = name.rfind("::");
        out += colon == std::string_view::npos ? name : name.substr(colon + 2);
        if constexpr (detail::field_count<T>() == 0) {
            return;
        } else {
            out += " { ";
            bool first = true;
            apply_fields(
                [&](const auto&... f) {
                    (detail::debug_field(out, v.*f.member, f.key, f.is_secret, first), ...);
                },
                T::fields());
            out += " }";
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Internally tagged unions: a struct holding `value`, a std::variant of records that each
// declare `static constexpr std::string_view tag`.

namespace detail {

template <class V> struct variant_tags;
template <class... A> struct variant_tags<std::variant<A...>> {
    static constexpr std::array<std::string_view, sizeof...(A)> tags{A::tag...};
};

template <class V, std::size_t I = 0>
Result<V> read_alternative(std::size_t index, JsonRef container, std::uint32_t skip_or_offset,
                           bool array_form, const ReadContext& ctx) {
    if constexpr (I == std::variant_size_v<V>) {
        return ReadError{ReadErrorKind::custom, "variant index out of range"};
    } else {
        if (index != I)
            return read_alternative<V, I + 1>(index, container, skip_or_offset, array_form, ctx);
        using A = std::variant_alternative_t<I, V>;
        auto r = array_form ? read_record_array<A>(container, skip_or_offset, ctx, true)
                            : read_record_object<A>(container, skip_or_offset, ctx);
        if (!r)
            return r.error();
        return V{std::in_place_index<I>, std::move(*r)};
    }
}

// Decodes a union tag: its text, or inside server messages the variant's number.
Result<std::size_t> decode_tag(JsonRef tag, std::span<const std::string_view> tags,
                               const ReadContext& ctx);

} // namespace detail

template <WireUnion U> struct Codec<U> {
    using V = decltype(U::value);
    static constexpr auto& tags = detail::variant_tags<V>::tags;

    static Result<U> read(JsonRef v, const ReadContext& ctx) {
        constexpr auto info = U::union_info;
        std::span<const std::string_view> list(tags.data(), tags.size());
        if (v.kind() == NodeKind::object) {
            std::optional<std::size_t> index;
            std::uint32_t tag_at = UINT32_MAX;
            for (auto m : v) {
                if (m.node().key() != info.tag_key)
                    continue;
                if (index) {
                    detail::note_position(ctx, detail::span_of(m).key_end);
                    return detail::duplicate_field(info.tag_key);
                }
                auto t = detail::decode_tag(m, list, ctx);
                if (!t) {
                    detail::note_at_value(ctx, m);
                    return t.error();
                }
                index = *t;
                tag_at = m.index;
            }
            if (!index)
                return detail::missing_field(info.tag_key);
            auto r = detail::read_alternative<V>(*index, v, tag_at, false, ctx);
            if (!r)
                return r.error();
            return U{std::move(*r)};
        }
        if (v.kind() == NodeKind::array) {
            if (v.size() == 0)
                return detail::missing_field(info.tag_key);
            auto t = detail::decode_tag(*v.begin(), list, ctx);
            if (!t) {
                detail::note_at_value(ctx, *v.begin());
                return t.error();
            }
            auto r = detail::read_alternative<V>(*t, v, 1, true, ctx);
            if (!r)
                return r.error();
            return U{std::move(*r)};
        }
        return detail::invalid_type(v, "internally tagged enum " + std::string(info.name));
    }

    static void write(std::string& out, const U& u) {
        std::visit(
            [&](const auto& alt) {
                using A = std::remove_cvref_t<decltype(alt)>;
                out += "{\"";
                out += U::union_info.tag_key;
                out += "\":\"";
                out += A::tag;
                out += '"';
                Codec<A>::write_fields(out, alt, false);
                out += '}';
            },
            u.value);
    }

    static void debug(std::string& out, const U& u) {
        std::visit(
            [&](const auto& alt) { Codec<std::remove_cvref_t<decltype(alt)>>::debug(out, alt); },
            u.value);
    }
};

// ---------------------------------------------------------------------------------------------
// Entry points

template <class T> Result<T> read_value(JsonRef v, const ReadContext& ctx = {}) {
    return Codec<T>::read(v, ctx);
}

template <class T> void write_value(std::string& out, const T& v) {
    Codec<T>::write(out, v);
}

template <class T> std::string to_json(const T& v) {
    std::string out;
    Codec<T>::write(out, v);
    return out;
}

template <class T> std::string debug_string(const T& v) {
    std::string out;
    Codec<T>::debug(out, v);
    return out;
}

// Reads a whole text as one value (direct-text path), the way a single-pass reader would:
// errors come in document order, a value error before a later syntax error included, and each
// carries the position where it was found.
template <class T> Result<T> from_str(std::string_view text) {
    auto parsed = parse_json_partial(text, ParseOptions{.keep_spans = true});
    if (parsed.tree.nodes.empty())
        return *parsed.error;
    ErrorPosition at;
    ReadContext ctx{ReadMode::direct_text, &at};
    const JsonRef root{&parsed.tree, 0};
    auto r = Codec<T>::read(root, ctx);
    if (!r) {
        detail::note_at_value(ctx, root);
        // Found at or after the syntax error (inside a value left open): the syntax error wins.
        if (parsed.error && (!at.known || at.offset >= parsed.error_offset))
            return *parsed.error;
        auto e = r.error();
        e.message += position_suffix(text, at.offset);
        return e;
    }
    if (parsed.error)
        return *parsed.error;
    if (auto e = check_trailing(text, parsed.consumed))
        return *e;
    return r;
}

// Reads a generic JSON value as T (the desktop command-argument path).
template <class T> Result<T> from_value(const boost::json::value& v) {
    auto tree = tree_from_value(v);
    return Codec<T>::read(JsonRef{&tree, 0}, ReadContext{ReadMode::command_argument});
}

} // namespace zuvo::protocol

namespace zuvo::protocol::base64_bytes {

// Writes a byte field as one JSON string of padded base64.
inline void serialize(const Bytes& b, std::string& out) {
    Codec<Bytes>::write(out, b);
}

// Reads a byte field: a JSON string of strict base64, else a reading error.
inline Result<Bytes> deserialize(JsonRef v, const ReadContext& ctx = {}) {
    return Codec<Bytes>::read(v, ctx);
}

} // namespace zuvo::protocol::base64_bytes
