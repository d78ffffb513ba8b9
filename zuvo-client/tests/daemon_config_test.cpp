/*
 * Checks how the daemon's TOML configuration is located, loaded and turned into values. The path
 * test drives an environment made of two callables, the load test uses real files in a temporary
 * folder, and the rest work on text in memory. A document that cannot be read or parsed is an
 * error naming the path, while a token or update table that does not fit comes back as nullopt.
 * Case tables run through one loop that attaches the case name to a failure.
 */
#include "daemon_config.hpp"

#include "temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zuvo::client {
namespace daemon_config_test {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

toml::table parse(std::string_view text) {
    return toml::parse(text);
}

TEST(DaemonConfig, PathSharesTheToolsConfigFolder) {
    // HOME wins over the account's home folder: the second callable offers /acct, yet the expected
    // path starts with /home/u. Every other variable reads as unset here.
    Environment env{[](const std::string &name) -> std::optional<std::string> {
                        if (name == "HOME") {
                            return "/home/u";
                        }
                        return std::nullopt;
                    },
                    [] { return std::optional<std::string>("/acct"); }};
    EXPECT_EQ(daemon_config_path(env).value(), "/home/u/.config/zuvo/config.toml");
    // With both sources empty there is no folder to build on, and the result is an error rather
    // than a relative path.
    env.account_home = [] { return std::optional<std::string>(); };
    env.var = [](const std::string &) { return std::optional<std::string>(); };
    EXPECT_EQ(daemon_config_path(env).error().message(), "could not determine config directory");
}

TEST(DaemonConfig, LoadReadsTheWholeDocumentOrSaysWhy) {
    TempDir tmp;
    const fs::path file = tmp.path() / "config.toml";
    struct Case {
        const char *name;
        std::optional<std::string> content; // none: no file
        std::string context;                // empty: loads
    };
    // Bytes that are not UTF-8 count as a read failure, not a parse failure: \xc3 announces a
    // two-byte character, but \x28 cannot continue it.
    const Case cases[] = {
        {"present", "bind = \"0.0.0.0\"\nport = 9178\ntoken = \"t\"\n[cluster]\npeer_port = 9179\n",
         ""},
        {"absent", std::nullopt, "reading "},
        {"malformed", "token = \"t\n", "parsing "},
        {"key given twice", "port = 1\nport = 2\n", "parsing "},
        {"not utf-8", "display_name = \"\xc3\x28\"\n", "reading "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, so "absent" really tests absence and no text carries
        // over from the case before.
        fs::remove(file);
        if (c.content) {
            write_file(file, *c.content);
        }
        const auto r = load_daemon_config(file);
        if (c.context.empty()) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->at_path("cluster.peer_port").value<int>(), 9179);
        } else {
            ASSERT_FALSE(r);
            // The message holds only the step and the path; the underlying reason is kept apart as
            // exactly one cause.
            EXPECT_EQ(r.error().message(), c.context + file.string());
            EXPECT_EQ(r.error().causes().size(), 1u);
        }
    }
}

TEST(DaemonConfig, TokenFallbackTakesOnlyAStringToken) {
    EXPECT_EQ(daemon_config_token(parse("token = \"abc\"")), "abc");
    EXPECT_EQ(daemon_config_token(parse("token = \"\"")), "") << "empty is still a token";
    // A number is not converted to text, and a token inside [cluster] does not stand in for a
    // top-level one.
    EXPECT_EQ(daemon_config_token(parse("token = 123")), std::nullopt);
    EXPECT_EQ(daemon_config_token(parse("[cluster]\ntoken = \"x\"")), std::nullopt);
}

TEST(DaemonConfig, UpdateSettingsAreReadWholeOrNotAtAll) {
    const UpdateSettings defaults;
    // The positional order used here (url, channel, token, auto_check, interval) is also the order
    // of the array form below.
    const UpdateSettings full{"https://u.example/", UpdateChannel::unstable, "bearer", false, 60};
    struct Case {
        const char *name;
        const char *text;
        std::optional<UpdateSettings> expected;
    };
    // An empty table yields the defaults, while nullopt means no usable settings. One bad value
    // discards its neighbours too: channel "beta" also loses the valid token "t". A short array
    // leaves the later fields at their defaults, but six entries for five fields are refused.
    const Case cases[] = {
        {"no table", "port = 1", std::nullopt},
        {"empty table", "[update]", defaults},
        {"unknown keys only", "[update]\nfoo = 1", defaults},
        {"all keys",
         "[update]\nmanifest_url = \"https://u.example/\"\nchannel = \"unstable\"\n"
         "token = \"bearer\"\nauto_check = false\ninterval_secs = 60",
         full},
        {"channel as a one-key table", "[update]\nchannel = { unstable = {} }",
         UpdateSettings{.channel = UpdateChannel::unstable}},
        {"channel as a one-key table with an empty array", "[update]\nchannel = { unstable = [] }",
         UpdateSettings{.channel = UpdateChannel::unstable}},
        {"blank url kept for its user", "[update]\nmanifest_url = \"  \"",
         UpdateSettings{.manifest_url = "  "}},
        {"array form", "update = [\"https://u.example/\", \"unstable\", \"bearer\"]",
         UpdateSettings{.manifest_url = "https://u.example/",
                        .channel = UpdateChannel::unstable,
                        .token = "bearer"}},
        {"unknown channel drops everything", "[update]\nchannel = \"beta\"\ntoken = \"t\"",
         std::nullopt},
        {"channel case matters", "[update]\nchannel = \"Unstable\"", std::nullopt},
        {"channel table with a body", "[update]\nchannel = { unstable = { a = 1 } }", std::nullopt},
        {"negative interval", "[update]\ninterval_secs = -1", std::nullopt},
        {"wrong type", "[update]\nauto_check = \"yes\"", std::nullopt},
        {"array too long", "update = [\"u\", \"unstable\", \"t\", true, 1, 2]", std::nullopt},
        {"not a table", "update = \"x\"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(daemon_update_settings(parse(c.text)), c.expected);
    }
}

// Non-ASCII characters where the reader expects white space or a key: each one is a parse
// error naming the file, from across the range of the reader's white-space test (Latin-1,
// Cyrillic, the CJK block, the last presentation forms).
TEST(DaemonConfig, NonAsciiCharacterOutsideAStringIsAParseError) {
    for (const char* text : {"a = 1 \u00e9\n", "\u00e9 = 1\n", "a = 1 \u0499\n",
                             "a = 1\n\u3001 = 2\n", "\ufee0\n"}) {
        SCOPED_TRACE(text);
        // The text is passed in directly; the path serves to name the source in the message.
        auto r = parse_toml(text, "/c/config.toml");
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().joined(), ::testing::HasSubstr("parsing /c/config.toml"));
    }
    // The same characters inside a string and a comment read as text.
    auto ok = parse_toml("a = \"\u00e9\u3001\ufee0\" # \u0499\n", "/c/config.toml");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"].value<std::string>(), "\u00e9\u3001\ufee0");
}

} // namespace
} // namespace zuvo::client
