#include "update/check.hpp"
#include "update/target.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace zuvo::client::update {
namespace update_target_test {

using protocol::UpdateChannel;

// An environment whose configuration folder is `config_home`/zuvo.
Environment config_env(const std::filesystem::path &config_home) {
    return Environment{[config_home](const std::string &name) -> std::optional<std::string> {
                           if (name == "XDG_CONFIG_HOME")
                               return config_home.string();
                           return std::nullopt;
                       },
                       [] { return std::optional<std::string>(); }};
}

TEST(ChannelManifestUrl, KeepsTheFolderAndNamesTheChannelsFile) {
    struct Case {
        const char *base;
        UpdateChannel channel;
        const char *expected;
    };
    const Case cases[] = {
        {"https://h/rel/", UpdateChannel::semi_stable, "https://h/rel/manifest.json"},
        {"https://h/rel//", UpdateChannel::semi_stable, "https://h/rel/manifest.json"},
        {"https://h/rel", UpdateChannel::unstable, "https://h/rel/manifest-unstable.json"},
        {"https://h/stable/manifest.json", UpdateChannel::unstable,
         "https://h/stable/manifest-unstable.json"},
        {"https://h/stable/manifest.json/", UpdateChannel::unstable,
         "https://h/stable/manifest-unstable.json"},
        {"https://h/x/manifest-unstable.json", UpdateChannel::semi_stable,
         "https://h/x/manifest.json"},
        {"https://h/.json", UpdateChannel::semi_stable, "https://h/manifest.json"},
        {"https://h/x.JSON", UpdateChannel::semi_stable, "https://h/x.JSON/manifest.json"},
        {"feed.json", UpdateChannel::semi_stable, "feed.json/manifest.json"},
        {"", UpdateChannel::semi_stable, "/manifest.json"},
        {"///", UpdateChannel::semi_stable, "/manifest.json"},
        {"scheme://name.json", UpdateChannel::semi_stable, "scheme://manifest.json"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(channel_manifest_url(c.base, c.channel), c.expected) << c.base;
}

TEST(UrlOrigin, SchemeHostAndPortOnly) {
    struct Case {
        const char *url;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"https://U.Example/x/", "https://u.example:443"},
        {"HTTPS://u.example:443", "https://u.example:443"},
        {"https://me:pw@u.example:8443/x?y", "https://u.example:8443"},
        {"http://u.example/", "http://u.example:80"},
        {"http://[::1]:9/m.json", "http://[::1]:9"},
        {"http://[::1]/m.json", "http://[::1]:80"},
        {"u.example/x", std::nullopt},
        {"https:///x", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

class ResolveTarget : public ::testing::Test {
protected:
    testing::TempDir tmp;

    void settings(const std::string &toml) {
        testing::write_file(tmp.path() / "zuvo" / "config.toml",
                            "token = \"daemon-token\"\n" + toml);
    }
    util::Result<UpdateTarget> resolve(std::optional<std::string> from,
                                       std::optional<std::string> channel,
                                       std::optional<std::string> token,
                                       std::string default_base = "") {
        return resolve_update_target(from, channel, token,
                                     UpdateSources{config_env(tmp.path()), default_base});
    }
};

TEST_F(ResolveTarget, OptionsSettingsAndBuiltInBase) {
    const std::string configured = "[update]\nmanifest_url = \" https://u.example/rel/ \"\n"
                                   "channel = \"unstable\"\ntoken = \"stored\"\n";
    struct Case {
        const char *name;
        std::optional<std::string> settings; // none: no configuration file
        std::optional<std::string> from, channel, token;
        std::string default_base;
        UpdateTarget expected;
    };
    const Case cases[] = {
        {"built-in base",
         std::nullopt,
         {},
         {},
         {},
         "https://b.example/",
         {"https://b.example/manifest.json", {}}},
        {"settings base, channel and token",
         configured,
         {},
         {},
         {},
         "https://b.example/",
         {"https://u.example/rel/manifest-unstable.json", "stored"}},
        {"--channel over the settings",
         configured,
         {},
         "semi-stable",
         {},
         "",
         {"https://u.example/rel/manifest.json", "stored"}},
        {"--from naming a file keeps its folder; same origin keeps the token",
         configured,
         "https://U.EXAMPLE:443/x/manifest-unstable.json",
         "semi-stable",
         {},
         "",
         {"https://U.EXAMPLE:443/x/manifest.json", "stored"}},
        {"--from another host sends no stored token",
         configured,
         "https://other.example/",
         {},
         {},
         "",
         {"https://other.example/manifest-unstable.json", {}}},
        {"--from another scheme sends no stored token",
         configured,
         "http://u.example/rel/",
         {},
         {},
         "",
         {"http://u.example/rel/manifest-unstable.json", {}}},
        {"--remote-token, even empty, goes anywhere",
         configured,
         "https://other.example/",
         {},
         "",
         "",
         {"https://other.example/manifest-unstable.json", ""}},
        {"blank settings base: built-in base, whose origin the token belongs to",
         "[update]\nmanifest_url = \"   \"\ntoken = \"stored\"\n",
         {},
         {},
         {},
         "https://b.example/",
         {"https://b.example/manifest.json", "stored"}},
        {"blank --from is used unchanged",
         "[update]\nmanifest_url = \"   \"\n",
         "   ",
         {},
         {},
         "https://b.example/",
         {"   /manifest.json", {}}},
        {"stored token without any configured origin stays home",
         "[update]\ntoken = \"stored\"\n",
         "https://u.example/",
         {},
         {},
         "",
         {"https://u.example/manifest.json", {}}},
        {"a bad channel drops the whole table",
         "[update]\nmanifest_url = \"https://u.example/\"\nchannel = \"beta\"\ntoken = "
         "\"stored\"\n",
         {},
         {},
         {},
         "https://b.example/",
         {"https://b.example/manifest.json", {}}},
        {"unknown keys only: defaults",
         "[update]\nfoo = 1\n",
         {},
         {},
         {},
         "https://b.example/",
         {"https://b.example/manifest.json", {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tmp.path() / "zuvo");
        if (c.settings)
            settings(*c.settings);
        auto r = resolve(c.from, c.channel, c.token, c.default_base);
        ASSERT_TRUE(r) << r.error().joined();
        EXPECT_EQ(r->manifest_url, c.expected.manifest_url);
        EXPECT_EQ(r->token, c.expected.token);
    }
}

// A --from that begins or ends with the configured origin but names another place gets no
// stored token; another path on the configured origin does.
TEST_F(ResolveTarget, LookAlikesOfTheConfiguredOriginGetNoStoredToken) {
    settings("[update]\nmanifest_url = \"https://u.example:9178/rel/\"\ntoken = \"stored\"\n");
    const struct {
        const char *from;
        bool token;
    } cases[] = {
        {"https://u.example:9178/other/path/", true},
        {"https://u.example:9178@other.example/rel/", false},
        {"https://u.example:9178:pw@other.example/rel/", false},
        {"https://u.example:91780/rel/", false},
        {"https://u.example:917/rel/", false},
        {"https://u.example:9178.other.example/rel/", false},
        {"https://u.example.other.example:9178/rel/", false},
        {"https://other.example/@u.example:9178", false},
        {"https://other.example?@u.example:9178", false},
        {"https://other.example#@u.example:9178", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        auto r = resolve(c.from, {}, {});
        ASSERT_TRUE(r) << r.error().joined();
        EXPECT_EQ(r->token, c.token ? std::optional<std::string>("stored") : std::nullopt);
    }
}

TEST_F(ResolveTarget, ChannelAndSourceErrors) {
    for (const char *typed : {"Unstable", " unstable", "stable", ""}) {
        auto r = resolve("https://u.example/", typed, {});
        ASSERT_FALSE(r) << typed;
        EXPECT_EQ(r.error().joined(), std::string("invalid --channel '") + typed +
                                          "' (expected semi-stable or unstable)");
    }
    settings("[update]\nmanifest_url = \"  \"\n");
    for (const auto &r : {resolve({}, {}, {}), resolve({}, "unstable", "t")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().joined(),
                  "no update source configured: set [update] manifest_url or pass --from");
    }
}

TEST(Semver, NewerThanTheToolsVersion) {
    struct Case {
        const char *remote;
        bool newer;
    };
    const Case cases[] = {
        {"1.14.3", true},
        {"1.15", true},
        {"2.0.0", true},
        {"v1.14.2", false},
        {"vv1.14.2", false},
        {"1.14.2", false},
        {"1.13.9", false},
        {"1.14.3-rc1", false},
        {"1.15.0-beta", true},
        {"1.14.2.1", false},
        {"1.15-rc1", true},
        {"V1.14.2", true},
        {"+1.+14.+3", true},
        {"1.++14.3", true},
        {"1. 14.3", true},
        {"18446744073709551616.0.0", true},
        {"18446744073709551615.0.0", true},
        {"1", true},
        {"", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(semver_is_newer(c.remote, "1.14.2"), c.newer) << c.remote;
    EXPECT_FALSE(semver_is_newer("", ""));
    EXPECT_FALSE(semver_is_newer("1.0", "1.0.0")) << "equal triples whatever the texts";
}

TEST(Semver, ParsesMajorMinorAndOptionalPatch) {
    EXPECT_EQ(parse_semver("v2.3.4"), (Semver{2, 3, 4}));
    EXPECT_EQ(parse_semver("2.3"), (Semver{2, 3, 0}));
    EXPECT_EQ(parse_semver("2.3.x"), (Semver{2, 3, 0}));
    EXPECT_EQ(parse_semver("2.-3.1"), std::nullopt);
    EXPECT_EQ(parse_semver("2..1"), std::nullopt);
}

} // namespace
} // namespace zuvo::client::update
