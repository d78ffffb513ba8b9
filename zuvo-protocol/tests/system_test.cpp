// Operating-system users, processes and PTY resize outcomes.
#include "record_cases.hpp"

#include <zuvo/protocol/system.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace system_test {

using testing::Case;
using testing::error_of;
using testing::read_text;

TEST(OsUserInfo, DefaultsFormsAndRanges) {
    // username is the only required member. The absent optional ones are written as null and
    // is_system as false, so the output has all four members whatever the input held.
    auto u = read_text<OsUserInfo>(R"({"username":"ana"})");
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(*u, (OsUserInfo{"ana", std::nullopt, false, std::nullopt}));
    EXPECT_EQ(to_json(*u), R"({"username":"ana","uid":null,"is_system":false,"home_dir":null})");

    // An array may stop once the required username is given; the remaining three places take the
    // same defaults as the object form.
    auto a = read_text<OsUserInfo>(R"(["ana"])");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(*a, *u);

    // uid 0 must stay apart from an absent uid: it is written as 0, not null. The unknown shell
    // member is skipped and doesn't reappear in the output.
    auto full = read_text<OsUserInfo>(R"({"username":"root","uid":0,"is_system":true,)"
                                      R"("home_dir":"/root","shell":"/bin/sh"})");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(*full, (OsUserInfo{"root", 0u, true, "/root"}));
    EXPECT_EQ(to_json(*full), R"({"username":"root","uid":0,"is_system":true,"home_dir":"/root"})");

    // "<ok>" marks input that must read without error. 4294967295 is the u32 maximum, so the next
    // number fails as a value, while a quoted number fails as a type. Null is fine for the
    // optional uid and home_dir but not for is_system, which has a default yet isn't optional.
    const Case cases[] = {
        {R"({"uid":1000})", "missing field `username`"},
        {R"({"username":"a","uid":4294967295})", "<ok>"},
        {R"({"username":"a","uid":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"username":"a","uid":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"username":"a","uid":"1000"})", "invalid type: string \"1000\", expected u32"},
        {R"({"username":"a","uid":null,"home_dir":null})", "<ok>"},
        {R"({"username":"a","is_system":null})", "invalid type: null, expected a boolean"},
        {R"({"username":"a","username":"a"})", "duplicate field `username`"},
        {R"([])", "invalid length 0, expected struct OsUserInfo with 4 elements"},
        {R"(["a",1,false,"/h",5])", "invalid length 5, expected 4 elements in sequence"},
    };
    // EXPECT lets every row run, and the trace names the JSON of each one that fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<OsUserInfo>(c.json), c.expected);
    }
    // One bad account fails the whole list.
    EXPECT_EQ(error_of<std::vector<OsUserInfo>>(R"([{"username":"a"},{"uid":2}])"),
              "missing field `username`");
}

TEST(ProcessInfo, OnlyThePidIsRequired) {
    auto p = read_text<ProcessInfo>(R"({"pid":4242})");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(*p, (ProcessInfo{4242, std::nullopt, std::nullopt}));

    auto full = read_text<ProcessInfo>(R"([7,"/srv/app","claude --resume"])");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(*full, (ProcessInfo{7, "/srv/app", "claude --resume"}));

    // cmdline is one string; an argument list is refused, not joined.
    const Case cases[] = {
        {R"({"cmdline":"x"})", "missing field `pid`"},
        {R"({"pid":1,"cmdline":["claude","--resume"]})",
         "invalid type: sequence, expected a string"},
        {R"({"pid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"pid":"1"})", "invalid type: string \"1\", expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<ProcessInfo>(c.json), c.expected);
    }
}

TEST(PtyResizeStatus, TextsAndOneMemberObjects) {
    // The object form accepts null or an empty object as the value of its single key.
    const std::pair<const char*, PtyResizeStatus> reads[] = {
        {R"("applied")", PtyResizeStatus::applied},
        {R"("not_owner")", PtyResizeStatus::not_owner},
        {R"({"failed":null})", PtyResizeStatus::failed},
        {R"({"failed":{}})", PtyResizeStatus::failed},
    };
    for (const auto& [json, status] : reads) {
        SCOPED_TRACE(json);
        auto s = read_text<PtyResizeStatus>(json);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(*s, status);
    }
    // Writing gives the bare name, even though reading also takes the object form.
    EXPECT_EQ(to_json(PtyResizeStatus::not_found), R"("not_found")");

    const char* list = "expected one of `applied`, `unchanged`, `not_owner`, `not_found`, `failed`";
    // Here expected holds just the rejected name, not the whole message as in the other tables;
    // the loop builds the rest around it. Input isn't trimmed, so "applied " is quoted with its
    // trailing space.
    const Case cases[] = {
        {R"("APPLIED")", "APPLIED"},
        {R"("applied ")", "applied "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<PtyResizeStatus>(c.json),
                  std::string("unknown variant `") + c.expected + "`, " + list);
    }
    // Unlike the tags of the auth method union, a plain enum takes no variant number, even when
    // reading text.
    EXPECT_EQ(error_of<PtyResizeStatus>("0"), "invalid type: integer `0`, expected string or map");
}

} // namespace
} // namespace zuvo::protocol
