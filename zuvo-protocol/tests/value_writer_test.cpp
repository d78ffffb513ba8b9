/*
 * Checks the conversion of records, containers and generic JSON values to boost::json values. Two
 * local record types describe their members through fields(), and to_json_value turns filled
 * instances into JSON. Most results are compared as serialized text, since that shows key order
 * and omitted members; number widening and raw text are checked on the value itself.
 */
#include <zuvo/protocol/messages/clients.hpp>
#include <zuvo/protocol/value_writer.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <limits>

namespace zuvo::protocol {
namespace value_writer_test {

struct Inner {
    float ratio = 0;
    std::optional<double> spare;
    static constexpr RecordInfo record_info{"Inner"};
    static constexpr auto fields() {
        return zuvo::protocol::FieldList{req("ratio", &Inner::ratio), opt("spare", &Inner::spare)};
    }
};

// Members are declared out of key order on purpose of the sorting check: zeta comes first here and
// last in the output.
struct Outer {
    std::string zeta;
    std::uint64_t big = 0;
    std::int32_t neg = 0;
    std::vector<Inner> items;
    std::map<std::string, bool> flags;
    std::optional<std::string> gone;
    std::vector<std::string> empty;
    boost::json::value extra;
    Bytes blob;
    ClientKind kind;
    bool pinned = false;
    static constexpr RecordInfo record_info{"Outer"};
    // The quoted names become the JSON keys, so they may differ from the member names, as "Kind"
    // does. The omit_when rules leave a key out entirely; without one an empty value is still
    // written, as the "items":[] in the expected text shows.
    static constexpr auto fields() {
        return zuvo::protocol::FieldList{req("zeta", &Outer::zeta),
                                         req("big", &Outer::big),
                                         req("neg", &Outer::neg),
                                         req("items", &Outer::items),
                                         req("flags", &Outer::flags),
                                         opt("gone", &Outer::gone).omit_when_none(),
                                         dflt("empty", &Outer::empty).omit_when_empty(),
                                         req("extra", &Outer::extra),
                                         req("blob", &Outer::blob),
                                         req("Kind", &Outer::kind),
                                         dflt("pinned", &Outer::pinned).omit_when_false()};
    }
};

TEST(JsonValueWriter, SortsKeysAtEveryDepthAndAppliesWriteRules) {
    Outer o;
    o.zeta = "z";
    // 18446744073709551615 fits neither a signed 64-bit integer nor a double exactly, so the
    // writer has to keep it unsigned.
    o.big = std::numeric_limits<std::uint64_t>::max();
    o.neg = -7;
    o.flags = {{"b", true}, {"a", false}};
    o.extra = boost::json::parse(R"({"y":[{"d":1,"c":2}],"x":null})");
    // Bytes are written as padded base64: the single byte 0x41 becomes "QQ==".
    o.blob = {0x41};
    o.kind = ClientKind{ClientKind::App{"linux-x64", std::nullopt}};
    // Upper-case "Kind" sorts before every lower-case key (byte order).
    EXPECT_EQ(boost::json::serialize(to_json_value(o)),
              R"({"Kind":{"app_version":null,"kind":"app","platform":"linux-x64"},)"
              R"("big":18446744073709551615,"blob":"QQ==","extra":{"x":null,"y":[{"c":2,"d":1}]},)"
              R"("flags":{"a":false,"b":true},"items":[],"neg":-7,"zeta":"z"})");

    // The same members are written once they hold something.
    o.gone = "g";
    o.empty = {"e"};
    o.pinned = true;
    const auto v = to_json_value(o);
    EXPECT_EQ(v.at("gone"), "g");
    EXPECT_EQ(boost::json::serialize(v.at("empty")), R"(["e"])");
    EXPECT_EQ(v.at("pinned"), true);
}

TEST(JsonValueWriter, GenericValuesSortedAndTextKeptAsIs) {
    // Objects inside arrays are sorted too; byte order puts upper case and "_" first.
    const auto v = boost::json::parse(R"([{"b":1,"B":{"z":0,"_":0,"a":0},"a":2}])");
    EXPECT_EQ(boost::json::serialize(to_json_value(v)),
              R"([{"B":{"_":0,"a":0,"z":0},"a":2,"b":1}])");

    // Boost.JSON makes an object of a list of string-keyed pairs. JSON has no NaN, so null is
    // written and the key stays.
    boost::json::value odd = {{"n", std::numeric_limits<double>::quiet_NaN()}, {"x", true}};
    EXPECT_EQ(boost::json::serialize(to_json_value(odd)), R"({"n":null,"x":true})");

    // Text that is not valid UTF-8 is carried through, not lost.
    const std::string raw = "a\xff\xfe"
                            "b";
    // Compared as a string without serializing, so the bytes FF and FE must come through
    // unchanged. The literal above is split because "\xfeb" would be read as one hex escape.
    EXPECT_EQ(to_json_value(raw).as_string(), raw);
}

TEST(JsonValueWriter, WidensFloatsAndNullsWhatIsNotFinite) {
    // The two items swap roles: the first has a finite ratio and no spare, the second an infinite
    // ratio and a spare of 0.5, which binary holds exactly.
    const std::vector<Inner> items{Inner{12.3f, std::nullopt},
                                   Inner{std::numeric_limits<float>::infinity(), 0.5}};
    const auto v = to_json_value(items);
    const auto& a = v.as_array();
    ASSERT_EQ(a.size(), 2u);
    // Widened as it is, not re-rounded to 12.3.
    EXPECT_EQ(a[0].at("ratio").as_double(), static_cast<double>(12.3f));
    // 12.3f widens to about 12.30000019, so equality with the double 12.3 would mean the number
    // had been re-rounded through text.
    EXPECT_NE(a[0].at("ratio").as_double(), 12.3);
    // spare has no omit rule, so an empty optional is written as null and at() finds the key.
    EXPECT_TRUE(a[0].at("spare").is_null());
    EXPECT_TRUE(a[1].at("ratio").is_null());
    EXPECT_EQ(a[1].at("spare").as_double(), 0.5);
}

} // namespace value_writer_test
} // namespace zuvo::protocol
