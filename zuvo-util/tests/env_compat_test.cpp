/*
 * Checks how a suffix is looked up under the KEPMAR_ and ZUVO_ prefixes, how the start-up step
 * brings both names to one value, and which byte strings count as UTF-8. Each table row describes
 * an environment before and after that step. A child process builds it, looks names up, runs the
 * step twice and returns its findings as text, where an empty text means success.
 */
#include <zuvo/util/env_compat.hpp>

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

extern char **environ;

namespace env = zuvo::util::env_compat;

namespace env_compat_test {

// One variable: nullopt means unset.
using Vars = std::map<std::string, std::optional<std::string>>;

// Flattens value and error into one text, so a single comparison covers both. A variable set to
// nothing gives "value:", which stays distinct from "not present".
std::string show(const boost::system::result<std::string, env::VarError> &r) {
    if (r)
        return "value:" + *r;
    return r.error().kind == env::VarError::Kind::not_present ? "not present"
                                                              : "not unicode:" + r.error().raw;
}

// Copies the entries in their order, so a snapshot is unaffected by later changes. clearenv may
// leave environ null, so at least one variable must be set before this is called.
std::vector<std::string> environment() {
    std::vector<std::string> all;
    for (char **e = environ; *e != nullptr; ++e)
        all.emplace_back(*e);
    return all;
}

// Every entry of `before` needs a value, since the set-up loop dereferences it. In `after`,
// nullopt demands that the name be unset, and names not listed are not compared.
struct Case {
    const char *name;
    Vars before;
    std::map<std::string, std::string>
        lookups; // suffix -> expected show() before the start-up step
    Vars after;  // expected state after the start-up step
};

// Lookup and start-up step differ for a KEPMAR_ value that is not UTF-8: the lookup reports that
// value as an error although ZUVO_X is usable, while the step gives both names ZUVO_X's "v". An
// empty KEPMAR_ value is still a value and overrides ZUVO_.
const Case cases[] = {
    {"only ZUVO_ set", {{"ZUVO_X", "v"}}, {{"X", "value:v"}}, {{"KEPMAR_X", "v"}, {"ZUVO_X", "v"}}},
    {"empty KEPMAR_ wins",
     {{"KEPMAR_X", ""}, {"ZUVO_X", "v"}},
     {{"X", "value:"}},
     {{"KEPMAR_X", ""}, {"ZUVO_X", ""}}},
    {"KEPMAR_ wins",
     {{"KEPMAR_X", "w"}, {"ZUVO_X", "v"}},
     {{"X", "value:w"}},
     {{"KEPMAR_X", "w"}, {"ZUVO_X", "w"}}},
    {"neither set",
     {{"OTHER", "1"}},
     {{"X", "not present"}},
     {{"KEPMAR_X", std::nullopt}, {"ZUVO_X", std::nullopt}}},
    {"non-UTF-8 KEPMAR_ does not fall back",
     {{"KEPMAR_X", "\xff\xfe"}, {"ZUVO_X", "v"}},
     {{"X", "not unicode:\xff\xfe"}},
     {{"KEPMAR_X", "v"}, {"ZUVO_X", "v"}}},
    {"non-UTF-8 alone is left untouched",
     {{"ZUVO_Y", "\xc0\x80"}},
     {{"Y", "not unicode:\xc0\x80"}},
     {{"ZUVO_Y", "\xc0\x80"}, {"KEPMAR_Y", std::nullopt}}},
    {"empty suffix, first prefix",
     {{"KEPMAR_", "a"}},
     {{"", "value:a"}},
     {{"KEPMAR_", "a"}, {"ZUVO_", "a"}}},
    {"empty suffix, second prefix",
     {{"ZUVO_", "b"}},
     {{"", "value:b"}},
     {{"KEPMAR_", "b"}, {"ZUVO_", "b"}}},
    {"look-alike names are not prefixed",
     {{"kepmar_X", "1"}, {"KEPMARX", "2"}, {"ZUVOX", "3"}},
     {{"X", "not present"}},
     {{"kepmar_X", "1"},
      {"KEPMARX", "2"},
      {"ZUVOX", "3"},
      {"KEPMAR_X", std::nullopt},
      {"ZUVO_X", std::nullopt},
      {"zuvo_X", std::nullopt}}},
    {"several suffixes",
     {{"ZUVO_HOST", "h"}, {"KEPMAR_PORT", "1"}, {"ZUVO_PORT", "2"}, {"PATH", "/bin"}},
     {{"HOST", "value:h"}, {"PORT", "value:1"}},
     {{"KEPMAR_HOST", "h"},
      {"ZUVO_HOST", "h"},
      {"KEPMAR_PORT", "1"},
      {"ZUVO_PORT", "1"},
      {"PATH", "/bin"}}},
};

TEST(EnvCompatTest, LookupAndStartUpMirroring) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case owns a fresh environment in a child process.
        std::string report = zuvo::test::in_child([&c]() -> std::string {
            ::clearenv();
            for (const auto &[name, value] : c.before)
                ::setenv(name.c_str(), value->c_str(), 1);
            // A gtest failure recorded in the child would not reach the parent's result, so
            // problems are gathered as text.
            std::string problems;
            // Lookups have to come before the start-up step, which gives both names the same value
            // and would hide which prefix won.
            for (const auto &[suffix, expected] : c.lookups)
                if (auto got = show(env::var(suffix)); got != expected)
                    problems += "lookup " + suffix + ": got " + got + "; ";
            // Only the count is kept, because the step may add names: "only ZUVO_ set" grows from
            // one variable to two.
            const auto untouched_before = environment().size();

            env::prepare_process_env();
            for (const auto &[name, expected] : c.after) {
                const char *got = std::getenv(name.c_str());
                // The first test settles presence, so once `got` is non-null in the second,
                // `expected` is known to hold a value.
                if (expected.has_value() != (got != nullptr) || (got && *expected != got))
                    problems +=
                        "after: " + name + " is " + (got ? std::string(got) : "unset") + "; ";
            }
            if (environment().size() < untouched_before)
                problems += "a variable was removed; ";

            // A second run changes nothing, not even the order.
            const auto once = environment();
            env::prepare_process_env();
            if (environment() != once)
                problems += "second run changed the environment; ";
            return problems;
        });
        EXPECT_EQ(report, "");
    }
}

TEST(EnvCompatTest, Utf8Validation) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Right-looking lead and continuation bytes are not enough: UTF-8 also rules out overlong
    // forms, surrogates and values above U+10FFFF.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xc3", false},
        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"\xe0\x80\xaf", false},
        {"\x80", false},
        {"\xef\xbf\xbf", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(env::is_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

} // namespace
