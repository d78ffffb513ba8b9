#include <zuvo/util/remote_update.hpp>

#include "support/support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ru = zuvo::util::remote_update;
using namespace std::chrono_literals;
using zuvo::util::Result;
using zuvo::util::http::Client;
using zuvo::util::http::TestTrust;

namespace remote_update_test {

// Runs one awaitable to its end and returns its result.
template <class T> T await(asio::awaitable<T> op) {
    asio::io_context io;
    std::optional<T> out;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
        error = e;
        out.emplace(std::move(v));
    });
    io.run();
    if (error)
        std::rethrow_exception(error);
    return std::move(*out);
}

std::string sha256_hex(std::string_view data) {
    zuvo::util::Sha256 h;
    h.update(data);
    return h.finish_hex();
}

// ---- helpers without I/O ----

TEST(RemoteUpdateHelpers, SizeCeiling) {
    EXPECT_TRUE(ru::validate_size(0));
    EXPECT_TRUE(ru::validate_size(536870912));
    auto r = ru::validate_size(536870913);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().joined(),
              "artifact size 536870913 exceeds remote-update ceiling of 536870912 bytes");
    EXPECT_FALSE(ru::validate_size(UINT64_MAX));
}

TEST(RemoteUpdateHelpers, ResolveArtifactUrl) {
    struct Case {
        const char *manifest;
        const char *artifact;
        const char *expected;
    };
    const Case cases[] = {
        {"https://h/x/manifest.json", "x.bin", "https://h/x/x.bin"},
        {"https://h/x/manifest.json", "a/b.bin", "https://h/x/a/b.bin"},
        {"https://h/x/manifest.json", "/abs.bin", "https://h/x//abs.bin"},
        {"https://h/x/manifest.json", "https://other/y.bin", "https://other/y.bin"},
        {"https://h/x/manifest.json", "http://other/y.bin", "http://other/y.bin"},
        {"https://h/x/manifest.json", "HTTPS://other/y.bin", "https://h/x/HTTPS://other/y.bin"},
        {"https://h/x/manifest.json", "../up.bin", "https://h/x/../up.bin"},
        {"manifest.json", "x.bin", "x.bin"},
        {"/manifest.json", "x.bin", "x.bin"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ru::resolve_artifact_url(c.manifest, c.artifact), c.expected)
            << c.manifest << " + " << c.artifact;
    EXPECT_EQ(ru::current_platform_string(), "linux-x64");
}

TEST(RemoteUpdateHelpers, BearerTokenMustBeAHeaderValue) {
    struct Case {
        std::string token;
        bool ok;
    };
    const Case cases[] = {
        {"abc", true},
        {"", true},
        {"a\tb", true},
        {"caf\xc3\xa9\xff", true},
        {"a\nb", false},
        {"a\rb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
        {"\x1b[31m", false},
    };
    for (const auto &c : cases) {
        auto client = ru::build_client(c.token);
        EXPECT_EQ(bool(client), c.ok) << testing::PrintToString(c.token);
        if (!client) {
            EXPECT_EQ(
                client.error().joined(),
                "invalid bearer token (cannot encode as header): failed to parse header value");
        }
    }
    EXPECT_TRUE(ru::build_client(std::nullopt));
}

TEST(RemoteUpdateHelpers, FileNameMustBeOneSafeComponent) {
    struct Case {
        std::string name;
        const char *error; // nullptr: accepted
    };
    const Case cases[] = {
        {"zuvo-linux-x64", nullptr},
        {"app.AppImage", nullptr},
        {"..hidden", nullptr},
        {"", "artifact has empty filename"},
        {"a/b", "rejecting artifact filename with path separator: a/b"},
        {"/etc/passwd", "rejecting artifact filename with path separator: /etc/passwd"},
        {"a\\b", "rejecting artifact filename with path separator: a\\b"},
        {".", "rejecting artifact filename that names a directory: ."},
        {"..", "rejecting artifact filename that names a directory: .."},
        {std::string("a\0b", 3), "rejecting artifact filename with control characters: a\\u{0}b"},
        {"a\nb", "rejecting artifact filename with control characters: a\\u{a}b"},
        {"\x1b[2J", "rejecting artifact filename with control characters: \\u{1b}[2J"},
    };
    for (const auto &c : cases) {
        auto r = ru::check_artifact_filename(c.name);
        if (c.error == nullptr) {
            EXPECT_TRUE(r) << testing::PrintToString(c.name);
        } else {
            ASSERT_FALSE(r) << testing::PrintToString(c.name);
            EXPECT_EQ(r.error().joined(), c.error);
        }
    }
}

TEST(RemoteUpdateHelpers, RedactUrlHidesUserInfoAndQueryValues) {
    struct Case {
        const char *url;
        const char *shown;
    };
    const Case cases[] = {
        {"https://h/x/manifest.json", "https://h/x/manifest.json"},
        {"https://me:pw@h:8443/m.json", "https://***@h:8443/m.json"},
        {"https://a@b@h/m.json", "https://***@h/m.json"},
        {"https://h/m.json?token=s3&v=1#frag", "https://h/m.json?token=***&v=***#frag"},
        {"https://h/m.json?s3cret", "https://h/m.json?***"},
        {"https://h/a@b/m.json", "https://h/a@b/m.json"},
        {"no scheme?x=1", "no scheme?x=***"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ru::redact_url(c.url), c.shown) << c.url;
}

TEST(RemoteUpdateHelpers, FindArtifactTakesTheFirstExactMatch) {
    using zuvo::protocol::RemoteArtifactKind;
    zuvo::protocol::RemoteUpdateManifest m;
    auto add = [&](RemoteArtifactKind kind, const char *platform, const char *file) {
        m.artifacts.push_back({kind, platform, file, "", 0, file, ""});
    };
    EXPECT_EQ(ru::find_artifact(m, RemoteArtifactKind::cli, "linux-x64"), nullptr);
    add(RemoteArtifactKind::daemon, "linux-x64", "daemon");
    add(RemoteArtifactKind::cli, "Linux-x64", "wrong-case");
    add(RemoteArtifactKind::cli, "linux-x64 ", "trailing-space");
    add(RemoteArtifactKind::cli, "linux-x64", "first");
    add(RemoteArtifactKind::cli, "linux-x64", "second");
    const auto *found = ru::find_artifact(m, RemoteArtifactKind::cli, "linux-x64");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->filename, "first");
    EXPECT_EQ(found, &m.artifacts[3]) << "a reference into the manifest";
    EXPECT_EQ(ru::find_artifact(m, RemoteArtifactKind::android_apk, "linux-x64"), nullptr);
}

// ---- the per-chunk checks ----

struct StreamRun {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    std::string sunk;
};

TEST(ArtifactStreamTest, ProgressReportsEveryMillionBytesAndAtTheDeclaredSize) {
    struct Case {
        const char *name;
        std::uint64_t declared;
        std::vector<std::size_t> chunks;
        std::vector<std::uint64_t> reported_counts;
    };
    const Case cases[] = {
        {"400k chunks of a 2.5M artifact",
         2500000,
         {400000, 400000, 400000, 400000, 400000, 400000, 100000},
         {1200000, 2400000, 2500000}},
        {"exactly 999999 more is not enough", 5000000, {999999, 1}, {1000000}},
        {"body shorter than declared", 3000000, {1000000, 500000}, {1000000}},
        {"declared size reached by small chunks", 10, {4, 6}, {10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        for (auto n : c.chunks)
            body += std::string(n, 'q');
        ru::ArtifactRef artifact{"x", "f", sha256_hex(body), c.declared};
        std::vector<std::uint64_t> counts;
        ru::Progress progress = [&](std::uint64_t got, std::uint64_t total) {
            counts.push_back(got);
            EXPECT_EQ(total, c.declared);
        };
        std::string sunk;
        ru::ChunkSink sink = [&](std::string_view chunk) -> Result<void> {
            sunk += chunk;
            return {};
        };
        ru::ArtifactStream stream(artifact, &progress, &sink);
        std::size_t at = 0;
        for (auto n : c.chunks) {
            ASSERT_TRUE(stream.on_chunk(std::string_view(body).substr(at, n)));
            at += n;
        }
        EXPECT_TRUE(stream.finish());
        EXPECT_EQ(counts, c.reported_counts);
        EXPECT_EQ(sunk, body);
    }
}

TEST(ArtifactStreamTest, DigestDecidesIgnoringLetterCase) {
    const std::string body = "payload";
    std::string upper = sha256_hex(body);
    for (auto &ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string sha;
        bool ok;
    };
    const Case cases[] = {{sha256_hex(body), true},
                          {upper, true},
                          {sha256_hex("other"), false},
                          {sha256_hex(body).substr(0, 63), false},
                          {"", false}};
    for (const auto &c : cases) {
        ru::ArtifactRef artifact{"x", "zuvo.bin", c.sha, 1}; // declared size does not matter
        ru::ArtifactStream stream(artifact, nullptr, nullptr);
        ASSERT_TRUE(stream.on_chunk(body));
        auto r = stream.finish();
        EXPECT_EQ(bool(r), c.ok) << c.sha;
        if (!r) {
            EXPECT_EQ(r.error().joined(), "sha256 mismatch for zuvo.bin (expected " + c.sha +
                                              ", got " + sha256_hex(body) + ")");
        }
    }
}

TEST(ArtifactStreamTest, ChunkCrossingTheCeilingIsRefusedBeforeTheSink) {
    ru::ArtifactRef artifact{"x", "f", "", 10};
    std::uint64_t sunk = 0;
    ru::ChunkSink sink = [&](std::string_view chunk) -> Result<void> {
        sunk += chunk.size();
        return {};
    };
    ru::ArtifactStream stream(artifact, nullptr, &sink);
    const std::string mib(1 << 20, 'x');
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE(stream.on_chunk(mib));
    auto r = stream.on_chunk("y");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().joined(), "artifact body exceeded 536870912 bytes - refusing");
    EXPECT_EQ(sunk, 536870912u);

    // A failing sink ends the stream with its own error.
    ru::ChunkSink failing = [](std::string_view) -> Result<void> {
        return zuvo::util::Error::msg("disk full");
    };
    ru::ArtifactStream other(artifact, nullptr, &failing);
    auto f = other.on_chunk("a");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().joined(), "disk full");
}

// ---- against the loopback server ----

class RemoteUpdateServerTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(files());
        fs::create_directories(certs());
        ca_pem_ = zuvo::test::make_test_ca(certs());
        server_ = std::make_unique<zuvo::test::TestServer>(files(), certs());
    }

    fs::path files() const { return tmp_.path() / "files"; }
    fs::path certs() const { return tmp_.path() / "certs"; }
    fs::path dest() const { return tmp_.path() / "dest" / "sub"; }

    Client client(std::optional<std::string> token = std::nullopt, ru::ClientTimeouts t = {}) {
        auto c = ru::build_client(
            TestTrust::trust_only(zuvo::util::http::client_builder(), ca_pem_), token, t);
        EXPECT_TRUE(c);
        return *c;
    }

    // Serves `content` as files/<name>; returns the artifact record for it.
    ru::ArtifactRef publish(const std::string &name, const std::string &content) {
        zuvo::test::write_file(files() / name, content);
        return {name, name, sha256_hex(content), content.size()};
    }

    std::string manifest_url() const { return server_->https_url("/files/manifest.json"); }

    zuvo::test::TempDir tmp_;
    std::string ca_pem_;
    std::unique_ptr<zuvo::test::TestServer> server_;
};

TEST_F(RemoteUpdateServerTest, DownloadsRelativeArtifactIntoMemory) {
    const std::string content = "new executable \x01\x02 bytes";
    auto artifact = publish("zuvo-linux-x64", content);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    auto r = await(ru::download_artifact(
        client("tok"), manifest_url(), artifact,
        [&](std::uint64_t got, std::uint64_t total) { reports.emplace_back(got, total); }));
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(std::string(r->begin(), r->end()), content);
    EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                           {content.size(), content.size()}}));
}

TEST_F(RemoteUpdateServerTest, RequestsCarryUserAgentAndBearerToken) {
    struct Case {
        std::optional<std::string> token;
        const char *authorization; // nullptr: no header
    };
    const Case cases[] = {{"s3cret", "Bearer s3cret"}, {std::nullopt, nullptr}};
    for (const auto &c : cases) {
        auto r = await(client(c.token).get(server_->https_url("/echo-headers")));
        ASSERT_TRUE(r) << r.error().error.joined();
        auto headers = boost::json::parse(r->body).as_object();
        EXPECT_EQ(headers.at("user-agent").as_string(), "zuvo-self-update/0.1.0");
        if (c.authorization)
            EXPECT_EQ(headers.at("authorization").as_string(), c.authorization);
        else
            EXPECT_FALSE(headers.contains("authorization"));
    }
    // An empty token still sends the header (the server trims the trailing blank).
    auto r = await(client("").get(server_->https_url("/echo-headers")));
    ASSERT_TRUE(r);
    EXPECT_EQ(boost::json::parse(r->body).at("authorization").as_string(), "Bearer");
}

TEST_F(RemoteUpdateServerTest, FailuresCarryTheirContext) {
    publish("a.bin", "abc");
    const auto https = [&](const std::string &p) { return server_->https_url(p); };
    struct Case {
        const char *name;
        std::string url;
        std::uint64_t size;
        std::string outer; // the outermost line, exactly
        std::string cause; // found in the line below it; empty: there is none
    };
    const Case cases[] = {
        {"404 with a body", https("/status/404?body=not%20found"), 3,
         "artifact fetch failed: HTTP 404 Not Found: not found", ""},
        {"500 without a body", https("/status/500"), 3,
         "artifact fetch failed: HTTP 500 Internal Server Error: ", ""},
        {"declared size over the ceiling", https("/files/a.bin"), 536870913,
         "artifact size 536870913 exceeds remote-update ceiling of 536870912 bytes", ""},
        {"eleven redirects", https("/redirect/11/files/a.bin"), 3,
         "fetching artifact from " + https("/redirect/11/files/a.bin"),
         "Maximum (10) redirects followed"},
        {"https to http redirect", https("/to-http/files/a.bin"), 3,
         "fetching artifact from " + https("/to-http/files/a.bin"),
         "Protocol \"http\" not supported"},
        {"plain http off loopback", "http://zuvo-test.invalid/a.bin", 3,
         "fetching artifact from http://zuvo-test.invalid/a.bin",
         "refusing plain http to a non-loopback address"},
        {"connection cut mid-body", https("/drop?bytes=100000"), 3,
         "reading artifact chunk from " + https("/drop?bytes=***"), "transfer closed"},
        {"digest mismatch", https("/stream?bytes=3"), 3,
         "sha256 mismatch for a.bin (expected " + sha256_hex("abc") + ", got " + sha256_hex("xxx") +
             ")",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ru::ArtifactRef artifact{c.url, "a.bin", sha256_hex("abc"), c.size};
        auto r = await(ru::download_artifact(client(), manifest_url(), artifact));
        ASSERT_FALSE(r);
        auto chain = r.error().chain();
        EXPECT_EQ(chain.front(), c.outer);
        if (c.cause.empty()) {
            EXPECT_EQ(chain.size(), 1u) << r.error().joined();
        } else {
            ASSERT_EQ(chain.size(), 2u) << r.error().joined();
            EXPECT_NE(chain[1].find(c.cause), std::string::npos) << chain[1];
        }
    }
}

TEST_F(RemoteUpdateServerTest, RedirectsAndLoopbackHttpAreFollowed) {
    auto artifact = publish("a.bin", "abc");
    for (std::string url :
         {server_->https_url("/redirect/10/files/a.bin"), server_->http_url("/files/a.bin"),
          server_->http_url("/redirect/3/files/a.bin")}) {
        artifact.url = url;
        auto r = await(ru::download_artifact(client(), manifest_url(), artifact));
        ASSERT_TRUE(r) << url << ": " << r.error().joined();
        EXPECT_EQ(std::string(r->begin(), r->end()), "abc");
    }
}

TEST_F(RemoteUpdateServerTest, OnlyTheTrustedRootsAreAccepted) {
    // The compiled-in public roots do not include the test CA.
    auto shipped = ru::build_client(std::nullopt);
    ASSERT_TRUE(shipped);
    auto r = await(shipped->get(server_->https_url("/files/x")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, zuvo::util::http::Failure::Stage::send);
    EXPECT_NE(r.error().error.joined().find("certificate"), std::string::npos)
        << r.error().error.joined();
    EXPECT_FALSE(zuvo::util::http::builtin_roots_pem().empty());
}

TEST_F(RemoteUpdateServerTest, SlowServerHitsTheInjectedTimeLimit) {
    auto start = std::chrono::steady_clock::now();
    ru::ArtifactRef artifact{server_->https_url("/slow"), "a.bin", "", 10};
    auto r = await(ru::download_artifact(client(std::nullopt, {2s, 2s}), manifest_url(), artifact));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "reading artifact chunk from " + artifact.url);
    EXPECT_NE(r.error().joined().find("imed out"), std::string::npos) << r.error().joined();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(RemoteUpdateServerTest, OversizedStreamedBodyIsRefused) {
    ru::ArtifactRef artifact{server_->https_url("/stream?bytes=536870913&chunk=1048576"), "big.bin",
                             "", 100};
    auto r = await(ru::download_artifact(client(), manifest_url(), artifact));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().joined(), "artifact body exceeded 536870912 bytes - refusing");
}

TEST_F(RemoteUpdateServerTest, DownloadIntoFolderReplacesOnlyAfterVerification) {
    auto good = publish("zuvo", "version two");
    fs::create_directories(dest());
    zuvo::test::write_file(dest() / "zuvo", "version one");

    // A mismatching body leaves the old file and no partial file.
    auto bad = good;
    bad.sha256 = sha256_hex("something else");
    auto failed = await(ru::download_artifact_to(client(), manifest_url(), bad, dest()));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("sha256 mismatch for zuvo"));
    EXPECT_EQ(zuvo::test::read_file(dest() / "zuvo"), "version one");
    EXPECT_FALSE(fs::exists(dest() / "zuvo.partial"));

    // So does a cut connection.
    auto cut = good;
    cut.url = server_->https_url("/drop?bytes=100000");
    ASSERT_FALSE(await(ru::download_artifact_to(client(), manifest_url(), cut, dest())));
    EXPECT_EQ(zuvo::test::read_file(dest() / "zuvo"), "version one");
    EXPECT_FALSE(fs::exists(dest() / "zuvo.partial"));

    // A good body takes a free name beside it: the file already there is the user's and stays.
    auto beside = await(ru::download_artifact_to(client(), manifest_url(), good, dest()));
    ASSERT_TRUE(beside) << beside.error().joined();
    EXPECT_EQ(*beside, dest() / "zuvo (1)");
    EXPECT_EQ(zuvo::test::read_file(dest() / "zuvo"), "version one");
    EXPECT_EQ(zuvo::test::read_file(dest() / "zuvo (1)"), "version two");

    // The folder and its parents are created as needed.
    fs::remove_all(tmp_.path() / "dest");
    auto ok = await(ru::download_artifact_to(client(), manifest_url(), good, dest()));
    ASSERT_TRUE(ok) << ok.error().joined();
    EXPECT_EQ(*ok, dest() / "zuvo");
    EXPECT_EQ(zuvo::test::read_file(dest() / "zuvo"), "version two");
    EXPECT_FALSE(fs::exists(dest() / "zuvo.partial"));
}

TEST_F(RemoteUpdateServerTest, HostileNamesAndPlantedLinksTouchNothing) {
    auto artifact = publish("a.bin", "abc");
    for (const std::string &name : std::vector<std::string>{"", "../a.bin", "x/../../a.bin", "..",
                                                            ".", std::string("a\0b", 3)}) {
        artifact.filename = name;
        auto r = await(ru::download_artifact_to(client(), manifest_url(), artifact, dest()));
        ASSERT_FALSE(r);
        EXPECT_FALSE(fs::exists(dest())) << testing::PrintToString(name);
    }

    // A link planted at the partial path and the user's own partial files are neither followed,
    // truncated nor removed: the download uses a fresh name of its own.
    artifact.filename = "a.bin";
    fs::create_directories(dest());
    zuvo::test::write_file(tmp_.path() / "victim", "keep me");
    fs::create_symlink(tmp_.path() / "victim", dest() / "a.bin.partial");
    zuvo::test::write_file(dest() / "a.bin (1).partial", "the user's own");
    auto r = await(ru::download_artifact_to(client(), manifest_url(), artifact, dest()));
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(*r, dest() / "a.bin");
    EXPECT_EQ(zuvo::test::read_file(dest() / "a.bin"), "abc");
    EXPECT_EQ(zuvo::test::read_file(tmp_.path() / "victim"), "keep me");
    EXPECT_TRUE(fs::is_symlink(dest() / "a.bin.partial"));
    EXPECT_EQ(zuvo::test::read_file(dest() / "a.bin (1).partial"), "the user's own");
    EXPECT_FALSE(fs::exists(dest() / "a.bin (2).partial"));
    // A failed download removes only the partial file it made.
    artifact.sha256 = sha256_hex("other");
    ASSERT_FALSE(await(ru::download_artifact_to(client(), manifest_url(), artifact, dest())));
    EXPECT_TRUE(fs::is_symlink(dest() / "a.bin.partial"));
    EXPECT_EQ(zuvo::test::read_file(dest() / "a.bin (1).partial"), "the user's own");
    EXPECT_FALSE(fs::exists(dest() / "a.bin (2).partial"));
}

// The update token goes to the manifest's own scheme, host and port only: an artifact that the
// manifest places on another origin is asked for without it.
TEST_F(RemoteUpdateServerTest, TokenGoesOnlyToTheManifestsOrigin) {
    const std::string body_of_echo = "x";
    struct Case {
        std::string artifact_url;
        bool token_sent;
    } cases[] = {
        {"echo-headers", true}, // relative: the manifest's own folder
        {server_->https_url("/echo-headers"), true},
        {server_->http_url("/echo-headers"), false}, // another scheme and port
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.artifact_url);
        std::string body;
        ru::ChunkSink sink = [&](std::string_view chunk) -> Result<void> {
            body.append(chunk);
            return {};
        };
        // The digest cannot match; the body the sink saw is what counts.
        ru::ArtifactRef artifact{c.artifact_url, "a.bin", sha256_hex(body_of_echo), 0};
        (void)await(ru::stream_artifact(client("s3cret"), server_->https_url("/manifest.json"),
                                        artifact, {}, sink));
        ASSERT_FALSE(body.empty());
        const auto headers = boost::json::parse(body).as_object();
        EXPECT_EQ(headers.contains("authorization"), c.token_sent);
    }
}

TEST(RemoteUpdateHelpers, SameOriginComparesSchemeHostAndPort) {
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"https://h.example/m.json", "https://h.example/x/a.deb", true},
        {"https://h.example/m.json", "HTTPS://H.EXAMPLE:443/a.deb", true},
        {"http://127.0.0.1:8080/m", "http://127.0.0.1:8080/a", true},
        {"https://h.example/m.json", "http://h.example/a.deb", false},
        {"https://h.example/m.json", "https://h.example:8443/a.deb", false},
        {"https://h.example/m.json", "https://cdn.example/a.deb", false},
        {"https://h.example/m.json", "https://h.example.evil/a.deb", false},
        {"https://h.example/m.json", "https://h.example@evil.example/a.deb", false},
        {"https://[::1]:9/m", "https://[::1]:9/a", true},
        {"https://[::1]:9/m", "https://[::1]:10/a", false},
        {"https://h.example/m.json", "relative.deb", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ru::same_origin(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// Addresses that begin or end with the manifest's own origin but name another place: the
// token stays home. A path on the same origin is the same origin.
TEST(RemoteUpdateHelpers, SameOriginRefusesLookAlikesOfTheManifestsOrigin) {
    const char *manifest = "http://127.0.0.1:9178/m.json";
    const struct {
        const char *url;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:9178/deep/a.bin?x=1#f", true},
        {"http://127.0.0.1:9178@other.example/a.bin", false},
        {"http://127.0.0.1:9178:x@other.example/a.bin", false},
        {"http://127.0.0.1:91780/a.bin", false},
        {"http://127.0.0.1:917/a.bin", false},
        {"http://127.0.0.1:9178.other.example/a.bin", false},
        {"http://127.0.0.1.other.example:9178/a.bin", false},
        {"http://other.example/@127.0.0.1:9178/a.bin", false},
        {"http://other.example?@127.0.0.1:9178", false},
        {"http://other.example#@127.0.0.1:9178", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ru::same_origin(manifest, c.url), c.same) << c.url;
}

// The source an update's confirmation names: the host as the address gives it, the port kept,
// the user-info part (which may hold a credential), path, query and fragment left out.
TEST(RemoteUpdateHelpers, SourceHostIsTheAuthorityWithoutUserInfo) {
    const struct {
        const char *url, *host;
    } cases[] = {
        {"https://u.example/zuvo/manifest.json", "u.example"},
        {"http://127.0.0.1:8080/m.json?key=s3cret", "127.0.0.1:8080"},
        {"https://user:pw@U.Example:8443/m.json", "U.Example:8443"},
        {"https://a@b@h.example#frag", "h.example"},
        {"https://[::1]:9/m", "[::1]:9"},
        {"https://h.example?x=1", "h.example"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ru::source_host(c.url), c.host) << c.url;
}

TEST_F(RemoteUpdateServerTest, TokenNeverReachesTheLog) {
    const std::string token = "tok-6f1d2a9e-never-log-me";
    zuvo::test::CapturedLog log;
    auto artifact = publish("a.bin", "abc");
    auto c = client(token);
    ASSERT_TRUE(await(ru::download_artifact(c, manifest_url(), artifact)));
    artifact.url = server_->https_url("/status/401?body=bad%20token");
    auto failed = await(ru::download_artifact(c, manifest_url(), artifact));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().joined().find(token), std::string::npos);

    auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().find("downloading remote update artifact"), std::string::npos)
        << messages.front();
    for (const auto &m : messages)
        EXPECT_EQ(m.find(token), std::string::npos) << m;
}

// ---- the manifest ----

TEST_F(RemoteUpdateServerTest, FetchesAndReadsTheManifest) {
    zuvo::test::CapturedLog log;
    zuvo::test::write_file(
        files() / "manifest.json",
        R"({"version":"1.15.0","artifacts":[{"kind":"cli","platform":"linux-x64",)"
        R"("filename":"zuvo","sha256":"AB","size":3,"url":"zuvo"}]})");
    auto r = await(ru::fetch_manifest(client(), manifest_url()));
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(r->version, "1.15.0");
    EXPECT_EQ(r->build_date, "") << "absent build_date reads as empty";
    ASSERT_EQ(r->artifacts.size(), 1u);
    EXPECT_EQ(r->artifacts[0].kind, zuvo::protocol::RemoteArtifactKind::cli);
    EXPECT_EQ(r->artifacts[0].size, 3u);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"fetching remote update manifest url=" + manifest_url(),
                                        "remote manifest received version=1.15.0 artifacts=1"}));
}

TEST_F(RemoteUpdateServerTest, ManifestFailuresCarryTheirContext) {
    const std::string html = "<html>\n<p class=\"x\">Moved</p>\\</html>";
    zuvo::test::write_file(files() / "page.html", html);
    const std::string long_body = "[" + std::string(999, '1');
    zuvo::test::write_file(files() / "long.json", long_body);
    zuvo::test::write_file(files() / "no-version.json", R"({"artifacts":[]})");
    const auto https = [&](const std::string &p) { return server_->https_url(p); };
    struct Case {
        const char *name;
        std::string url;
        std::string outer; // the outermost line, exactly
        std::string cause; // found in the line below it; empty: there is none
    };
    const Case cases[] = {
        {"404 with a body", https("/status/404?body=not%20found"),
         "manifest fetch failed: HTTP 404 Not Found: not found", ""},
        {"503 without a body", https("/status/503"),
         "manifest fetch failed: HTTP 503 Service Unavailable: ", ""},
        {"html page", https("/files/page.html"),
         R"(parsing manifest body as JSON (first 200 bytes: "<html>\n<p class=\"x\">Moved</p>\\</html>"))",
         "expected value at line 1 column 1"},
        {"long body shows 200 characters", https("/files/long.json"),
         "parsing manifest body as JSON (first 200 bytes: \"[" + std::string(199, '1') + "\")",
         "at line 1 column"},
        {"missing version", https("/files/no-version.json"),
         R"(parsing manifest body as JSON (first 200 bytes: "{\"artifacts\":[]}"))",
         "missing field `version`"},
        {"nothing listening", "http://127.0.0.1:1/manifest.json",
         "fetching manifest from http://127.0.0.1:1/manifest.json", "onnect"},
        {"not an absolute address", "manifest.json", "fetching manifest from manifest.json",
         "invalid URL"},
        {"credentials are not shown", "https://user:pw@127.0.0.1:1/m.json?token=s3cret",
         "fetching manifest from https://***@127.0.0.1:1/m.json?token=***", "onnect"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = await(ru::fetch_manifest(client(), c.url));
        ASSERT_FALSE(r);
        auto chain = r.error().chain();
        EXPECT_EQ(chain.front(), c.outer);
        if (c.cause.empty()) {
            EXPECT_EQ(chain.size(), 1u) << r.error().joined();
        } else {
            ASSERT_GE(chain.size(), 2u) << r.error().joined();
            EXPECT_NE(chain[1].find(c.cause), std::string::npos) << chain[1];
        }
    }
}

// A manifest's version is 1 to 64 of 0-9, A-Z, a-z, ".", "+", "-": any other text is refused
// by the reader itself, named with every other character as its code point.
TEST_F(RemoteUpdateServerTest, AManifestVersionIsPlainOrRefused) {
    const std::string longest(64, '9');
    const std::string refusal = "\" is not 1 to 64 of the characters 0-9, A-Z, a-z, \".\", \"+\" "
                                "and \"-\"";
    struct Case {
        std::string version; // as the manifest's JSON text writes it
        std::string shown;   // empty: accepted
    };
    const Case cases[] = {
        {"1.15.0", ""},
        {"v1.15.0-rc.1+build.7", ""},
        {longest, ""},
        {"", ""},
        {"1.15.0 ", "1.15.0\\u{20}"},
        {"1.15.0\\u2003", "1.15.0\\u{2003}"},
        {"\\u30001.15.0", "\\u{3000}1.15.0"},
        {"1.15.0\\u00a0", "1.15.0\\u{a0}"},
        {"1.15.0\\u202e9.0.0", "1.15.0\\u{202e}9.0.0"},
        {"1.15.0\\u200b", "1.15.0\\u{200b}"},
        {"1.15.0\\nSigned", "1.15.0\\u{a}Signed"},
        {"1.15.0\\u001b[2K\\\"", "1.15.0\\u{1b}\\u{5b}2K\\u{22}"},
        {"\\u0661.\\u0662", "\\u{661}.\\u{662}"},
        {"1.15.0/../x", "1.15.0\\u{2f}..\\u{2f}x"},
        {"\\ud83d\\ude001", "\\u{1f600}1"},
        {longest + "9", longest + "\u2026"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        zuvo::test::write_file(files() / "manifest.json",
                               R"({"version":")" + c.version + R"(","artifacts":[]})");
        auto r = await(ru::fetch_manifest(client(), manifest_url()));
        if (c.shown.empty() && !c.version.empty()) {
            ASSERT_TRUE(r) << r.error().joined();
            EXPECT_EQ(r->version, c.version);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().joined(),
                      "refusing the manifest: its version \"" + c.shown + refusal);
        }
    }
}

// The limits leave the connection and the response's head time to arrive on a loaded machine:
// what they must bound is the body that never ends.
TEST_F(RemoteUpdateServerTest, ManifestBodyIsBoundByTheInjectedLimit) {
    auto r = await(ru::fetch_manifest(client(), server_->https_url("/slow"), 2s));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "reading manifest body from " + server_->https_url("/slow"));
    EXPECT_NE(r.error().joined().find("imed out"), std::string::npos) << r.error().joined();
}

} // namespace remote_update_test
