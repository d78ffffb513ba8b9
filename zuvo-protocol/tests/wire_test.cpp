/*
 * Drives the JSON reader and writer with short texts and compares the values, or the exact error
 * wording, that come back. Small local records and an enumeration describe themselves through
 * `fields()` or `EnumTraits`, so the generic code runs on them just as on the real `ClientKind`
 * union. Tables of cases go through `error_of`, where a successful read is spelled "<ok>"; further
 * checks read a value with `read_text` or `from_str` and inspect it, or write one with `to_json`.
 * The tests share types but no mutable state, so they can run in any order.
 */
#include <zuvo/protocol/messages/clients.hpp>
#include <zuvo/protocol/wire.hpp>

#include "record_cases.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zuvo::protocol {

// A small enumeration and two records used to exercise the generic machinery.
enum class Level { info, warning, critical };
// `names` must stay in enumerator order: `Level::critical` is 2 and `names[2]` is "critical", the
// text `to_json` is expected to give. The same order shows in the "expected one of" part of the
// error for an unknown variant.
template <> struct EnumTraits<Level> {
    static constexpr std::string_view name = "Level";
    static constexpr std::array<std::string_view, 3> names{"info", "warning", "critical"};
};

namespace wire_test {

// Each field carries a different presence or omission rule. Adding, removing or moving one changes
// the expected texts below, including the "6 elements" in the array errors.
struct Sample {
    std::string id;
    std::optional<std::string> note;
    // This initialiser applies only to a `Sample` built in code. A text without the key gives 9178
    // from the function in `fields()`, so the two defaults differ on purpose in the expectations:
    // 0 in the debug rendering, 9178 after a read.
    std::uint16_t port = 0;
    std::vector<std::string> tags;
    std::optional<std::string> detail;
    std::string secret_key;

    static constexpr RecordInfo record_info{"Sample"};
    // The order here is both the order of written keys and the position in the array form, so
    // `["b","n",1]` sets `id`, `note` and `port`. `req` must be present, `opt` may be absent from
    // an object but not from an array, and `dflt` may be absent from either.
    static constexpr auto fields() {
        return zuvo::protocol::FieldList{
            req("id", &Sample::id),
            opt("note", &Sample::note),
            dflt(
                "port", &Sample::port, +[]() -> std::uint16_t { return 9178; }),
            dflt("tags", &Sample::tags).omit_when_empty(),
            dflt("detail", &Sample::detail).omit_when_none(),
            dflt("secret_key", &Sample::secret_key).secret().with_alias("key")};
    }
};

// Every field has a default, so a text with one key such as `{"u8":255}` is already a complete
// record and a row can fail only on the number it is about.
struct Wide {
    std::uint8_t u8 = 0;
    std::uint32_t u32 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    float f32 = 0;
    double f64 = 0;
    static constexpr RecordInfo record_info{"Wide"};
    static constexpr auto fields() {
        return zuvo::protocol::FieldList{dflt("u8", &Wide::u8),   dflt("u32", &Wide::u32),
                                         dflt("i32", &Wide::i32), dflt("i64", &Wide::i64),
                                         dflt("u64", &Wide::u64), dflt("f32", &Wide::f32),
                                         dflt("f64", &Wide::f64)};
    }
};

using testing::Case;
using testing::error_of;
using testing::read_text;

} // namespace wire_test
using namespace wire_test;

// Two kinds of refusal are told apart. An integer that fits 64 bits but not the field is an
// "invalid value"; a literal with a fraction, an exponent or more than 64 bits is read as floating
// point and is an "invalid type" for an integer field. So 9223372036854775808 still counts as an
// integer when i64 refuses it, while 18446744073709551616 (2^64) is reported as
// 1.8446744073709552e19. `-0` is floating point too, since integers have no negative zero.
TEST(WireValues, ScalarConversionTexts) {
    const Case cases[] = {
        {R"({"u8":255})", "<ok>"},
        {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
        {R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"u64":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"u64":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"u64":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {R"({"u64":-0})", "invalid type: floating point `-0.0`, expected u64"},
        {R"({"u64":18446744073709551615})", "<ok>"},
        {R"({"u64":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"u64":"60"})", "invalid type: string \"60\", expected u64"},
        {R"({"i64":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"i64":-9223372036854775809})",
         "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"i32":2147483647})", "<ok>"},
        {R"({"i32":-2147483648})", "<ok>"},
        {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"i64":9223372036854775807})", "<ok>"},
        {R"({"i64":-9223372036854775808})", "<ok>"},
        {R"({"u32":4294967295})", "<ok>"},
        {R"({"f32":null})", "invalid type: null, expected f32"},
        {R"({"f64":7})", "<ok>"},
        {R"({"f64":true})", "invalid type: boolean `true`, expected f64"},
        {R"({"u8":[1]})", "invalid type: sequence, expected u8"},
        {R"({"u8":{}})", "invalid type: map, expected u8"},
    };
    for (const auto& c : cases) {
        // The trace adds the input to a failure message, as all rows share one EXPECT line.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<Wide>(c.json), c.expected);
    }
    // The keys are not in declared order, and `f64` is given an integer literal, which a floating
    // field accepts.
    auto w = read_text<Wide>(R"({"u64":18446744073709551615,"i32":-5,"f32":0.5,"f64":3})");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->u64, 18446744073709551615ull);
    EXPECT_EQ(w->i32, -5);
    // 0.5 has an exact binary form, so comparing for equality needs no tolerance.
    EXPECT_EQ(w->f32, 0.5f);
    EXPECT_EQ(w->f64, 3.0);
}

TEST(WireValues, NumbersReadCorrectlyRounded) {
    // The smallest positive double is 2^-1074, about 4.94e-324. A literal just above half of it
    // must round up to that value and one just below must round to zero, which a reader that
    // rounds twice or drops late digits would get wrong.
    const std::pair<const char*, double> cases[] = {
        {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()}, // just above half
        {"2.4703282292062327e-324", 0.0},                                       // just below half
        {"8.988465674311579e307", 8.988465674311579e307},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"0.1", 0.1},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"18446744073709551616", 18446744073709551616.0},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        auto d = read_text<double>(json);
        // ASSERT leaves the test here on failure, so the dereference below never touches an error
        // result.
        ASSERT_TRUE(d) << d.error().message;
        EXPECT_EQ(*d, expected);
        // 0.0 and -0.0 compare equal, so only the sign bit tells whether "-1e-400" kept its sign.
        EXPECT_EQ(std::signbit(*d), std::signbit(expected));
    }
    // Beyond the largest double: a syntax error, not infinity.
    const Case overflow[] = {
        {"1e400", "number out of range at line 1 column 5"},
        {"[1, -1e400]", "number out of range at line 1 column 10"},
        {"1.7976931348623159e308", "number out of range at line 1 column 22"},
        {R"({"f64":123456789e301})", "number out of range at line 1 column 20"},
    };
    // Texts such as `1e400` are not records at all, yet reading them as `Wide` still reports the
    // number, because the syntax error comes before any complaint about the type. The column is
    // that of the literal's last digit: in `[1, -1e400]` that is the tenth character.
    for (const auto& c : overflow) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<Wide>(c.json), c.expected);
    }
}

TEST(WireValues, SurrogateEscapesAmongOtherEscapes) {
    const std::pair<const char*, const char*> good[] = {
        {R"("\ud83d\ude00\n")", "\xf0\x9f\x98\x80\n"},
        {R"("\t\ud83d\ude00\u00e9\"")", "\t\xf0\x9f\x98\x80\xc3\xa9\""},
        {R"("\ud83d\ude00\ud83d\ude01")", "\xf0\x9f\x98\x80\xf0\x9f\x98\x81"},
        {R"("\uDBFF\uDFFF\/")", "\xf4\x8f\xbf\xbf/"},
    };
    for (const auto& [json, text] : good) {
        SCOPED_TRACE(json);
        auto s = read_text<std::string>(json);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(*s, text);
    }
    const Case bad[] = {
        {R"("\ud83d\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 10"},
        {R"("\ud83d\ud83d")", "lone leading surrogate in hex escape at line 1 column 10"},
        {R"("\ude00\n")", "lone leading surrogate in hex escape at line 1 column 8"},
        {R"("\ud83d\uzzzz")", "invalid escape at line 1 column 10"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<std::string>(c.json), c.expected);
    }
}

// Reading as `bool` makes every row fail, which brings out how the reader describes the value it
// found.
TEST(WireValues, FoundDescriptionsOfFloatsAndStrings) {
    const std::pair<const char*, const char*> cases[] = {
        {"9179.5", "floating point `9179.5`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"1e16", "floating point `1e16`"},
        {"0.0001", "floating point `0.0001`"},
        {"1e-6", "floating point `1e-6`"},
        {"2.5e-6", "floating point `2.5e-6`"},
        {"1.5e16", "floating point `1.5e16`"},
        {R"("a\"b")", R"(string "a\"b")"},
        {R"("line1\nline2")", R"(string "line1\nline2")"},
        {R"("\u001b[0m\u0000")", R"(string "\u{1b}[0m\0")"},
        {"\"\xc3\xa9 it's\"", "string \"\xc3\xa9 it's\""},
        {R"("\u2028")", R"(string "\u{2028}")"},
        // Combining marks, format characters, wide spaces, private use and unassigned code
        // points are escaped; printable letters, symbols and emoji are not.
        {R"("e\u0301")", R"(string "e\u{301}")"},
        {R"("\u0b3c\u1ab0\u0530\u0378")", R"(string "\u{b3c}\u{1ab0}\u{530}\u{378}")"},
        {R"("\u200d\u3000\ue000\ufffe")", R"(string "\u{200d}\u{3000}\u{e000}\u{fffe}")"},
        {R"("\udb40\udc01\udb80\udc00\ud83f\udffe")", R"(string "\u{e0001}\u{f0000}\u{1fffe}")"},
        {"\"\xe4\xb8\xad\xf0\x9f\x98\x80\u00e9\xce\xa9\"",
         "string \"\xe4\xb8\xad\xf0\x9f\x98\x80\xc3\xa9\xce\xa9\""},
        {R"("")", R"(string "")"},
    };
    for (const auto& [json, found] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(error_of<bool>(json),
                  std::string("invalid type: ") + found + ", expected a boolean");
    }
}

TEST(WireValues, TextCodecsAndContainers) {
    const Case cases[] = {
        {R"(5)", "invalid type: integer `5`, expected a string"},
        {R"(null)", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<std::string>(c.json), c.expected);
    }
    EXPECT_EQ(error_of<Uuid>("7"), "invalid type: integer `7`, expected a formatted UUID string");
    // Three hex digits without hyphens are taken as the simple form, which needs 32.
    EXPECT_EQ(error_of<Uuid>(R"("abc")"),
              "UUID parsing failed: invalid length: expected length 32 for simple format, found 3");
    EXPECT_EQ(error_of<Timestamp>("null"),
              "invalid type: null, expected an RFC 3339 formatted date and time string");
    // There is no zone offset, so the text ends where the parser still needs one.
    EXPECT_EQ(error_of<Timestamp>(R"("2024-01-01T00:00:00")"), "premature end of input");
    // One byte takes all six bits of the first symbol and the top two of the second, so the other
    // four must be zero. `R` is 17, binary 010001, which leaves 0001 over; the error gives its
    // character code 82 and its offset 1. `Q` is 16, leaves zeros, and makes `QQ==` the valid
    // spelling of byte 65.
    EXPECT_EQ(error_of<Bytes>(R"("QR==")"), "Invalid last symbol 82, offset 1.");
    EXPECT_EQ(error_of<Bytes>("null"), "invalid type: null, expected a string");
    EXPECT_EQ(error_of<std::vector<std::string>>("null"),
              "invalid type: null, expected a sequence");
    // An element's error is passed on as it is, without the index.
    EXPECT_EQ(error_of<std::vector<std::string>>(R"(["a",1])"),
              "invalid type: integer `1`, expected a string");
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((error_of<std::map<std::string, int>>("null")), "invalid type: null, expected a map");

    // A space is accepted in place of the `T`. The offset is applied on reading, so 10:00 at
    // +02:00 is written back as 08:00 in UTC.
    auto ts = read_text<Timestamp>(R"("2024-05-01 10:00:00+02:00")");
    ASSERT_TRUE(ts);
    EXPECT_EQ(to_json(*ts), R"("2024-05-01T08:00:00Z")");

    auto bytes = read_text<Bytes>(R"("QQ==")");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, Bytes{65});
    EXPECT_EQ(to_json(Bytes{}), R"("")");

    auto map = read_text<std::map<std::string, int>>(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("a"), 3); // a repeated key: the later value wins

    auto id = read_text<Uuid>(R"("{0123456789ABCDEF0123456789abcdef}")");
    EXPECT_FALSE(id); // braces need the hyphenated form
    // The prefix and upper-case digits are accepted on reading but not kept: the writer gives
    // lower-case hyphenated text.
    id = read_text<Uuid>(R"("urn:uuid:01234567-89AB-cdef-0123-456789abcdef")");
    ASSERT_TRUE(id);
    EXPECT_EQ(to_json(*id), R"("01234567-89ab-cdef-0123-456789abcdef")");
}

// Missing keys are looked for only after the whole object is read, while bad values and duplicates
// stop the read where they occur. That is why `{"port":"x"}` complains about `port` although `id`
// is absent.
TEST(WireRecords, PresenceRules) {
    // Unknown keys are skipped with whatever they nest, and names are case-sensitive, so `"Id":5`
    // is unknown rather than a second, wrongly typed `id`.
    const Case cases[] = {
        {R"({"id":"a","note":null})", "<ok>"},
        {R"({"note":"x"})", "missing field `id`"},
        {R"({"id":"a","id":"b"})", "duplicate field `id`"},
        {R"({"id":null})", "invalid type: null, expected a string"},
        {R"({"id":"a","port":null})", "invalid type: null, expected u16"},
        {R"({"id":"a","port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"id":"a","unknown":{"deep":[1,{"x":null}]},"Id":5})", "<ok>"},
        // A bad value beats a missing key; a duplicate beats a later bad value.
        {R"({"port":"x"})", "invalid type: string \"x\", expected u16"},
        {R"({"id":"a","id":"b","port":"x"})", "duplicate field `id`"},
        {R"({"port":"x","tags":5})", "invalid type: string \"x\", expected u16"},
        // The alias counts as its field and errors name the primary key.
        {R"({"id":"a","secret_key":"s","key":"t"})", "duplicate field `secret_key`"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample"},
        {R"(null)", "invalid type: null, expected struct Sample"},
        // Array form: optional elements must be present, defaults may be left off.
        {R"(["a"])", "invalid length 1, expected struct Sample with 6 elements"},
        {R"([])", "invalid length 0, expected struct Sample with 6 elements"},
        {R"(["a",null])", "<ok>"},
        {R"(["a",null,1,[],null,"k"])", "<ok>"},
        {R"(["a",null,1,[],null,"k",7])", "invalid length 7, expected 6 elements in sequence"},
        {R"([5])", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<Sample>(c.json), c.expected);
    }

    // The value arrives under the alias and ahead of `id`, so neither the spelling nor the order
    // of keys matters.
    auto s = read_text<Sample>(R"({"key":"k","id":"a"})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "a");
    EXPECT_EQ(s->note, std::nullopt);
    EXPECT_EQ(s->port, 9178); // the declared default, not zero
    EXPECT_EQ(s->secret_key, "k");
    // Three elements fill `id`, `note` and `port`; the positions after them take their defaults.
    s = read_text<Sample>(R"(["b","n",1])");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->note, "n");
    EXPECT_EQ(s->port, 1);
    EXPECT_EQ(s->secret_key, "");
}

// The same surplus element is worded differently by each way in. `from_str` also adds a line and
// column to errors that `read_text` gives without a position.
TEST(WireRecords, ArrayLengthInOtherPaths) {
    EXPECT_EQ(error_of<Sample>(R"(["a",null,1,[],null,"k",7])", ReadMode::command_argument),
              "invalid length 7, expected fewer elements in array");
    auto r = from_str<Sample>(R"(["a",null,1,[],null,"k",7])");
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the column open.
    EXPECT_EQ(r.error().message.rfind("trailing characters at line 1 column", 0), 0u);
    r = from_str<Sample>(R"({"id":"a","id":"a"})");
    ASSERT_FALSE(r);
    // Column 14 is the closing quote of the second `"id"`: the duplicate is reported on the key,
    // before its value is read.
    EXPECT_EQ(r.error().message, "duplicate field `id` at line 1 column 14");
    r = from_str<Sample>(R"({"id":"a"} x)");
    ASSERT_FALSE(r);
    // The blank at column 11 is allowed after the record; the `x` at column 12 is not.
    EXPECT_EQ(r.error().message, "trailing characters at line 1 column 12");
}

TEST(WireRecords, WriterOrderOmissionAndEscapes) {
    Sample s;
    // Covers a quote, a backslash, a slash, a control character, a newline and a two-byte UTF-8
    // letter. The slash and the letter must come out unescaped.
    s.id = "q\"\\/\x01\n\xc3\xa9";
    s.port = 80;
    // `tags` is empty and `detail` is none, so their omission rules drop both keys. `note` and
    // `secret_key` have no such rule and appear as null and "".
    EXPECT_EQ(to_json(s), R"({"id":"q\"\\/\u0001\né","note":null,"port":80,"secret_key":""})");
    s.tags = {"x"};
    s.detail = "d";
    s.note = "n";
    // With each field set, all six keys appear in `fields()` order, whatever order they were
    // assigned in.
    EXPECT_EQ(
        to_json(s),
        R"({"id":"q\"\\/\u0001\né","note":"n","port":80,"tags":["x"],"detail":"d","secret_key":""})");
    // Round trip of the written text.
    auto back = read_text<Sample>(to_json(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, s.id);
    EXPECT_EQ(back->tags, s.tags);
}

namespace wire_test {
// Static members do not stop this from being an aggregate, so the test can brace-initialise it;
// the values follow member order.
struct Flagged {
    std::string name;
    bool hidden = false;
    static constexpr RecordInfo record_info{"Flagged"};
    static constexpr auto fields() {
        return zuvo::protocol::FieldList{req("name", &Flagged::name),
                                         dflt("hidden", &Flagged::hidden).omit_when_false()};
    }
};
} // namespace wire_test
using namespace wire_test;

// `dflt` lets the key be absent on reading, so text written without it is still a complete record.
TEST(WireRecords, FlagOmittedWhenFalse) {
    EXPECT_EQ(to_json(Flagged{"a", false}), R"({"name":"a"})");
    EXPECT_EQ(to_json(Flagged{"a", true}), R"({"name":"a","hidden":true})");
}

// A float must be written with the fewest digits that identify it as a float: 0.1f gives 0.1, not
// the longer digits of the same value widened to double. JSON has no infinity, hence null.
TEST(WireRecords, FloatsWriteShortestAndNonFiniteAsNull) {
    Wide w;
    w.f32 = 0.1f;
    w.f64 = std::numeric_limits<double>::infinity();
    EXPECT_EQ(to_json(w), R"({"u8":0,"u32":0,"i32":0,"i64":0,"u64":0,"f32":0.1,"f64":null})");
    w.f64 = 1e21;
    // Only this fragment matters here: the exponent has no plus sign and the mantissa no ".0".
    EXPECT_NE(to_json(w).find(R"("f64":1e21)"), std::string::npos);
}

TEST(WireRecords, DebugRenderingHidesSecrets) {
    Sample s;
    s.id = "a";
    s.secret_key = "hunter2";
    const auto text = debug_string(s);
    // Checked apart from the full text below, so a leaked secret fails by itself even if the
    // layout is changed later.
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    // Unlike `to_json`, the debug form also shows `tags` and `detail` when they are empty.
    EXPECT_EQ(
        text,
        R"(Sample { id: "a", note: None, port: 0, tags: [], detail: None, secret_key: "***" })");
}

// A variant may be a bare string or a map with exactly one key whose value is null or an empty
// map. The name is checked before the value, so `{"nope":true}` reports the unknown variant and
// not the boolean.
TEST(WireEnums, TextAndOneMemberForms) {
    const Case cases[] = {
        {R"("warning")", "<ok>"},
        {R"({"warning":null})", "<ok>"},
        {R"({"warning":{}})", "<ok>"},
        {R"({"warning":true})", "invalid type: boolean `true`, expected unit"},
        {R"({"warning":{"a":1}})", "invalid type: map, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"info":null,"warning":null})", "invalid value: map, expected map with a single key"},
        {R"({"nope":true})",
         "unknown variant `nope`, expected one of `info`, `warning`, `critical`"},
        {R"("Warning")",
         "unknown variant `Warning`, expected one of `info`, `warning`, `critical`"},
        {R"(null)", "invalid type: null, expected string or map"},
        {R"(0)", "invalid type: integer `0`, expected string or map"},
        {R"(["info"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<Level>(c.json), c.expected);
    }
    // In this mode an empty map no longer stands for the unit value, though `read_text`'s mode
    // accepts it.
    EXPECT_EQ(error_of<Level>(R"({"warning":{}})", ReadMode::command_argument),
              "invalid type: map, expected unit");
    EXPECT_EQ(to_json(Level::critical), R"("critical")");
}

// The tag may come after the fields it governs, so the variant is chosen only once `kind` is
// found. A number selects by index, 0 for app and 1 for cli. In the array form the tag comes first
// and is not counted: `["cli","x","y"]` has length 2 where cli takes 1.
TEST(WireUnions, ClientKindForms) {
    const Case cases[] = {
        {R"({"kind":"cli","platform":"linux-x64"})", "<ok>"},
        {R"({"platform":"linux-x64","kind":"cli"})", "<ok>"},
        {R"({"kind":"cli","app_version":"1"})", "<ok>"},
        {R"({"platform":"linux-x64"})", "missing field `kind`"},
        {R"({"kind":"cli","kind":"app"})", "duplicate field `kind`"},
        {R"({"kind":"web"})", "unknown variant `web`, expected `app` or `cli`"},
        {R"({"kind":1})", "<ok>"},
        {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {R"("cli")", "invalid type: string \"cli\", expected internally tagged enum ClientKind"},
        {R"([])", "missing field `kind`"},
        {R"(["cli"])", "<ok>"},
        {R"(["app","x"])", "<ok>"},
        {R"(["cli","x","y"])", "invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<ClientKind>(c.json), c.expected);
    }
    // A command argument must name the variant; the index accepted above is refused.
    EXPECT_EQ(error_of<ClientKind>(R"({"kind":1})", ReadMode::command_argument),
              "invalid type: integer `1`, expected variant identifier");

    auto k = read_text<ClientKind>(R"({"platform":"p","kind":"cli"})");
    ASSERT_TRUE(k);
    // Must be an ASSERT, since `std::get` on the wrong alternative throws.
    ASSERT_TRUE(std::holds_alternative<ClientKind::Cli>(k->value));
    // `platform` was read before the tag and must still reach the chosen variant.
    EXPECT_EQ(std::get<ClientKind::Cli>(k->value).platform, "p");
    k = read_text<ClientKind>(R"({"kind":0})");
    ASSERT_TRUE(k);
    EXPECT_TRUE(std::holds_alternative<ClientKind::App>(k->value));

    // The tag is written first, then the variant's own fields, with unset ones as null.
    EXPECT_EQ(to_json(ClientKind{ClientKind::App{}}),
              R"({"kind":"app","platform":null,"app_version":null})");
}

// Integers stay integers, 1.5 stays a float and keys keep their order. Only the spelling of the
// escaped letter changes: it is written as plain UTF-8.
TEST(WireValues, GenericJsonValueKeepsEverything) {
    auto v = read_text<boost::json::value>(R"({"a":[1,-2,1.5,"x\u00e9",null,true],"b":{}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_json(*v), "{\"a\":[1,-2,1.5,\"x\xc3\xa9\",null,true],\"b\":{}}");
}

} // namespace zuvo::protocol
