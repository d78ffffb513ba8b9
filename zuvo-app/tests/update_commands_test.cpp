// This app's update commands through the dispatcher: the artifact requests byte for byte; chunks
// stored only for a download asked for and within the size ceiling; the connection's address
// without its token; saving a whole artifact; the HTTP download against the loopback test server
// (resumption, a server that starts over, a wrong digest, the connection's own token and base
// only, encoded path segments); the app's installer from a manifest; and applying an update:
// only a verified installer, the tarball's member checks, a failing package installer reported,
// the AppImage staged and put in place through the replacement step.
#include "command_fixture.hpp"
#include "commands/update_commands.hpp"
#include "local/app_info.hpp"
#include "local/app_update.hpp"
#include "local/local_daemon.hpp"
#include "support/support.hpp"

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/util/release_key.hpp>
#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/sha256.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zuvo::app::commands {
namespace update_commands_test {

namespace fs = std::filesystem;
namespace json = boost::json;
using fixture::failure_text;

struct RecordingSink : EventSink {
    void emit(std::string name, json::value payload) override {
        std::lock_guard lock(mutex);
        events.push_back(name + " " + json::serialize(payload));
    }
    void when_ready(std::function<void()> ready) override { ready(); }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

std::string sha_of(std::string_view data) {
    util::Sha256 s;
    s.update(data);
    return s.finish_hex();
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, std::string_view data) {
    std::ofstream(p, std::ios::binary) << data;
}

// The release statement a publisher signs for an app installer of linux-x64.
std::string statement(const std::string& filename, const std::string& sha256, std::uint64_t size,
                      const std::string& version, const std::string& kind = "app_installer") {
    util::remote_update::ArtifactRef a;
    a.filename = filename;
    a.sha256 = sha256;
    a.size = size;
    a.kind = *protocol::enum_from_text<protocol::RemoteArtifactKind>(kind);
    a.platform = "linux-x64";
    a.version = version;
    return util::remote_update::release_statement(a);
}

// Bytes that differ along the file, so a misplaced piece shows in the digest.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

class UpdateCommandsTest : public fixture::CommandFixture {
protected:
    UpdateCommandsTest() {
        fs::create_directories(downloads());
        dispatcher.emplace(
            io.get_executor(),
            CommandContext{state, std::make_shared<const Host>(host), nullptr, sink, options});
    }
    fs::path downloads() const { return dir.path() / "Downloads"; }
    std::string answer(const std::string& name, const std::string& args) {
        auto r = call(name, args);
        return r.ok ? json::serialize(r.value) : "error: " + failure_text(r);
    }
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// ---- over the connection

TEST_F(UpdateCommandsTest, ArtifactRequestsAreWrittenExactly) {
    EXPECT_EQ(error_of("request_client_artifact_list"), "not connected to daemon");
    connect();
    expect_request("request_client_artifact_list", "{}", R"({"type":"list_client_artifacts"})");
    expect_request(
        "download_client_artifact_ws", R"({"kind":"app_installer","platform":"linux-x64-deb"})",
        R"({"type":"download_client_artifact","kind":"app_installer","platform":"linux-x64-deb"})");
    conn->sent.clear();
    EXPECT_EQ(error_of("download_client_artifact_ws", R"({"kind":"App_installer","platform":"p"})"),
              "unknown client artifact kind: App_installer");
    EXPECT_TRUE(conn->sent.empty());
}

TEST_F(UpdateCommandsTest, ChunksAreStoredOnlyForADownloadAskedForAndWithinTheCeiling) {
    connect();
    const std::string data = pattern(3000);
    const std::string sha = sha_of(data);
    auto chunk = [&](std::string_view kind, std::size_t from, std::size_t len, bool last,
                     std::uint64_t total, const std::string& digest) {
        std::vector<std::uint8_t> bytes(data.begin() + static_cast<long>(from),
                                        data.begin() + static_cast<long>(from + len));
        daemon_says(fmt::format(
            R"({{"type":"client_artifact_chunk","kind":"{}","platform":"linux-x64-deb","version":"2",)"
            R"("sha256":"{}","filename":"zuvo.deb","total_size":{},"offset":{},"data":"{}","last":{}}})",
            kind, digest, total, from, protocol::base64::encode(bytes), last));
    };
    // Nobody asked: nothing is written.
    chunk("app_installer", 0, 3000, true, 3000, sha);
    EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb"));

    // Asked for, but with a wrong digest: refused, and the partial file goes.
    call("download_client_artifact_ws", R"({"kind":"app_installer","platform":"linux-x64-deb"})");
    chunk("app_installer", 0, 1000, false, 3000, std::string(64, '0'));
    EXPECT_TRUE(fs::exists(downloads() / "zuvo.deb.partial"));
    chunk("app_installer", 1000, 2000, true, 3000, std::string(64, '0'));
    EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb.partial"));
    EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb"));

    // A declared size over the ceiling is refused from the first chunk.
    call("download_client_artifact_ws", R"({"kind":"app_installer","platform":"linux-x64-deb"})");
    chunk("app_installer", 0, 1000, false, 536870913, sha);
    EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb.partial"));

    // Asked for and intact: assembled, and then an update that may be applied.
    call("download_client_artifact_ws", R"({"kind":"app_installer","platform":"linux-x64-deb"})");
    chunk("cli", 0, 3000, true, 3000, sha); // another kind than the one asked for
    chunk("app_installer", 0, 1000, false, 3000, sha);
    chunk("app_installer", 1000, 2000, true, 3000, sha);
    EXPECT_EQ(read_file(downloads() / "zuvo.deb"), data);
    const auto facts = state->verified_artifacts.facts_of(downloads() / "zuvo.deb");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->sha256, sha);
    EXPECT_EQ(facts->source, conn->known.address) << "the node that sent it";
    EXPECT_FALSE(facts->signed_release);
}

TEST_F(UpdateCommandsTest, ConnectionInfoLeavesTheTokenInTheBackend) {
    EXPECT_EQ(answer("get_active_connection_info", "{}"), "null");
    connect();
    struct Case {
        std::string address;
        bool tls;
        std::string base;
    };
    for (const auto& c :
         std::vector<Case>{// Plain http to another machine cannot carry the token: the page
                           // then streams the update over the connection.
                           {"10.0.0.1:7777", false, "null"},
                           {"127.0.0.1:7777", false, R"("http://127.0.0.1:7777")"},
                           {"node.example:7777", true, R"("https://node.example:7777")"},
                           {"peer:abc", true, "null"},
                           {"tunnel:x", false, "null"},
                           {"peer:", true, R"("https://peer:")"}}) {
        conn->known.address = c.address;
        conn->known.use_tls = c.tls;
        EXPECT_EQ(answer("get_active_connection_info", "{}"),
                  fmt::format(R"({{"address":"{}","use_tls":{},"http_base":{}}})", c.address, c.tls,
                              c.base));
    }
}

TEST_F(UpdateCommandsTest, SaveClientArtifactChecksAndNeverReplacesAFile) {
    const std::string data = "installer bytes";
    const std::string b64 =
        protocol::base64::encode(std::vector<std::uint8_t>(data.begin(), data.end()));
    auto save = [&](const std::string& b, const std::string& sha, const std::string& name) {
        return answer(
            "save_client_artifact",
            fmt::format(R"({{"dataB64":"{}","sha256":"{}","filename":"{}"}})", b, sha, name));
    };
    EXPECT_EQ(save(b64, sha_of(data), "a.deb"), "\"" + (downloads() / "a.deb").string() + "\"");
    EXPECT_EQ(read_file(downloads() / "a.deb"), data);
    // A file of that name already there stays.
    EXPECT_EQ(save(b64, sha_of(data), "a.deb"), "\"" + (downloads() / "a (1).deb").string() + "\"");
    EXPECT_EQ(save(b64, std::string(64, 'f'), "b.deb"),
              fmt::format("error: sha256 mismatch (expected {}, got {})", std::string(64, 'f'),
                          sha_of(data)));
    EXPECT_TRUE(save("aW5z", sha_of(data), "c.deb").starts_with("error: "));
    EXPECT_TRUE(save("aW5zdA", sha_of(data), "c.deb").starts_with("error: base64 decode error: "));
    EXPECT_EQ(save(b64, sha_of(data), "../c.deb"),
              "error: rejecting artifact filename with path separator: ../c.deb");
    EXPECT_EQ(save(b64, sha_of(data), ""), "error: artifact has empty filename");
    EXPECT_FALSE(fs::exists(downloads() / "b.deb"));
    EXPECT_FALSE(fs::exists(downloads() / "c.deb"));
    // A file of the user's under the temporary name is neither truncated nor removed.
    write_file(downloads() / "d.deb.partial", "the user's own");
    EXPECT_EQ(save(b64, sha_of(data), "d.deb"), "\"" + (downloads() / "d.deb").string() + "\"");
    EXPECT_EQ(read_file(downloads() / "d.deb.partial"), "the user's own");
    EXPECT_FALSE(fs::exists(downloads() / "d.deb (1).partial"));
}

// The staged lookup takes one safe name only, and knows only what this app staged: a file of
// the user's with the same name and bytes is not taken for it, a numbered copy the app made is.
TEST_F(UpdateCommandsTest, TheStagedLookupRefusesOutsideNamesAndKnowsOnlyWhatTheAppStaged) {
    auto staged = [&](const std::string& name, const std::string& sha) {
        return answer("staged_artifact_path",
                      json::serialize(json::object{{"filename", name}, {"expectedSha256", sha}}));
    };
    const std::string data = "installer bytes";
    const struct {
        std::string name, error;
    } refused[] = {
        {"", "artifact has empty filename"},
        {".", "rejecting unsafe artifact filename: ."},
        {"..", "rejecting unsafe artifact filename: .."},
        {"../zuvo.deb", "rejecting artifact filename with path separator: ../zuvo.deb"},
        {"a\\b.deb", "rejecting artifact filename with path separator: a\\b.deb"},
        {"/etc/passwd", "rejecting artifact filename with path separator: /etc/passwd"},
        {"a\001b", "rejecting unsafe artifact filename: a\\x01b"},
        {"a\x7f", "rejecting unsafe artifact filename: a\\x7f"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(staged(c.name, sha_of(data)), "error: " + c.error) << c.name;

    write_file(downloads() / "zuvo.deb", data);
    EXPECT_EQ(staged("zuvo.deb", sha_of(data)), "null") << "the user's file is not the app's";
    const std::string b64 =
        protocol::base64::encode(std::vector<std::uint8_t>(data.begin(), data.end()));
    const std::string saved =
        answer("save_client_artifact",
               fmt::format(R"({{"dataB64":"{}","sha256":"{}","filename":"zuvo.deb"}})", b64,
                           sha_of(data)));
    const std::string copy = "\"" + (downloads() / "zuvo (1).deb").string() + "\"";
    EXPECT_EQ(saved, copy);
    EXPECT_EQ(staged("zuvo.deb", sha_of(data)), copy);
    EXPECT_EQ(staged("other.deb", sha_of(data)), "null");
    EXPECT_EQ(staged("zuvo.deb", sha_of("other")), "null");
    // Once its bytes change it is not staged any more.
    write_file(downloads() / "zuvo (1).deb", "changed");
    EXPECT_EQ(staged("zuvo.deb", sha_of(data)), "null");
}

// ---- over HTTP

class HttpDownloadTest : public UpdateCommandsTest {
protected:
    HttpDownloadTest() {
        fs::create_directories(root());
        fs::create_directories(dir.path() / "certs");
        zuvo::test::make_test_ca(dir.path() / "certs");
        write_file(root() / "app_installer-linux-x64-deb", data);
        write_file(root() / "app_installer-linux-x64-deb-whole", data);
        server.emplace(root(), dir.path() / "certs");
        base = server->http_url("");
        while (base.ends_with('/'))
            base.pop_back();
        conn->known.address = base.substr(std::string("http://").size());
        connect();
    }
    fs::path root() const { return dir.path() / "served"; }
    // The refusal of a package's update while this app was installed from a tarball.
    static std::string not_a_package(const std::string& name) {
        return "error: refusing " + name +
               ": it is a Debian package (.deb), but this app was installed from a tarball "
               "(.tar.gz), which only an update of the same form replaces";
    }
    std::string download(const std::string& platform, const std::string& sha,
                         const std::string& from = "", const std::string& page_token = "nope") {
        return answer(
            "download_client_artifact_http",
            fmt::format(R"({{"baseUrl":"{}","token":"{}","kind":"app_installer",)"
                        R"("platform":"{}","expectedSha256":"{}","filename":"zuvo.deb"}})",
                        from.empty() ? base + "/" : from, page_token, platform, sha));
    }
    // The offsets and total sizes of the progress events taken since the last call.
    std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> progress() {
        std::vector<std::uint64_t> offsets, totals;
        for (const auto& e : sink->taken()) {
            EXPECT_TRUE(e.starts_with("zuvo:client-artifact-progress ")) << e;
            const auto o = json::parse(e.substr(e.find(' ') + 1)).as_object();
            offsets.push_back(o.at("offset").to_number<std::uint64_t>());
            totals.push_back(o.at("total_size").to_number<std::uint64_t>());
        }
        return {offsets, totals};
    }
    std::string final_answer() const { return "\"" + (downloads() / "zuvo.deb").string() + "\""; }

    const std::string data = pattern(2500000);
    const std::string sha = sha_of(data);
    std::optional<zuvo::test::TestServer> server;
    std::string base;
};

TEST_F(HttpDownloadTest, DownloadsWithTheConnectionsTokenAndReusesTheVerifiedFile) {
    // The page's token is not used: the server takes only the connection's.
    EXPECT_EQ(download("linux-x64-deb", sha), final_answer());
    EXPECT_EQ(read_file(downloads() / "zuvo.deb"), data);
    EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb.partial"));
    // Progress after each 1,000,000 bytes or more, and at the end.
    const auto [offsets, totals] = progress();
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(totals, std::vector<std::uint64_t>(3, 2500000u));
    EXPECT_GE(offsets[0], 1000000u);
    EXPECT_GE(offsets[1], offsets[0] + 1000000u);
    EXPECT_EQ(offsets[2], 2500000u);
    // Staged and intact: answered without a request, found by the staged lookup.
    fs::remove(root() / "app_installer-linux-x64-deb");
    EXPECT_EQ(download("linux-x64-deb", sha), final_answer());
    EXPECT_TRUE(sink->taken().empty());
    EXPECT_EQ(answer("staged_artifact_path",
                     R"({"filename":"zuvo.deb","expectedSha256":")" + sha + R"("})"),
              final_answer());
    std::string upper = sha;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(answer("staged_artifact_path",
                     R"({"filename":"zuvo.deb","expectedSha256":")" + upper + R"("})"),
              "null");
}

TEST_F(HttpDownloadTest, ResumesOnlyItsOwnPartialFileAndLeavesTheUsersAlone) {
    // Files of the user's under the partial names: neither resumed, truncated nor removed.
    write_file(downloads() / "zuvo.deb.partial", std::string_view(data).substr(0, 1000000));
    write_file(downloads() / "zuvo.deb.partial.resume", "the user's too");
    EXPECT_EQ(download("linux-x64-deb", sha), final_answer());
    EXPECT_EQ(read_file(downloads() / "zuvo.deb"), data);
    auto [offsets, totals] = progress();
    EXPECT_LT(offsets.front(), 2000000u) << "a file the app did not create was resumed";
    auto users_files_intact = [&] {
        EXPECT_EQ(read_file(downloads() / "zuvo.deb.partial"),
                  std::string_view(data).substr(0, 1000000));
        EXPECT_EQ(read_file(downloads() / "zuvo.deb.partial.resume"), "the user's too");
    };
    users_files_intact();
    fs::remove(downloads() / "zuvo.deb");

    // A download cut short leaves this app's own partial file; the next one resumes it and
    // counts the part already here, against the whole size.
    const fs::path own = downloads() / "zuvo.deb (1).partial";
    EXPECT_TRUE(download("linux-x64-deb-cut", sha).starts_with("error: "));
    EXPECT_EQ(read_file(own).size(), 1000000u);
    progress();
    EXPECT_EQ(download("linux-x64-deb", sha), final_answer());
    EXPECT_EQ(read_file(downloads() / "zuvo.deb"), data);
    std::tie(offsets, totals) = progress();
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_GE(offsets.front(), 2000000u);
    EXPECT_EQ(offsets.back(), 2500000u);
    EXPECT_EQ(totals, (std::vector<std::uint64_t>{2500000, 2500000}));
    EXPECT_FALSE(fs::exists(own));
    users_files_intact();
    fs::remove(downloads() / "zuvo.deb");

    // Cut again, and the server sends the whole file again: it starts over.
    EXPECT_TRUE(download("linux-x64-deb-cut", sha).starts_with("error: "));
    progress();
    EXPECT_EQ(download("linux-x64-deb-whole", sha), final_answer());
    EXPECT_EQ(read_file(downloads() / "zuvo.deb"), data);
    std::tie(offsets, totals) = progress();
    EXPECT_EQ(offsets.back(), 2500000u);
    EXPECT_LT(offsets.front(), 2000000u);
    EXPECT_EQ(totals.back(), 2500000u);
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb (1).partial.resume"));
    users_files_intact();
}

// The ceiling counts the whole file, the part already on disk included, when a download resumes:
// 1,000,000 bytes kept and 1,500,000 resumed fit a ceiling of the whole size, not one byte less.
TEST_F(HttpDownloadTest, AResumedDownloadCountsThePartOnDiskTowardsTheCeiling) {
    struct Reset {
        ~Reset() { set_http_artifact_ceiling_for_tests(std::nullopt); }
    } reset;
    const fs::path own = downloads() / "zuvo.deb.partial";
    for (const std::uint64_t ceiling : {data.size() - 1, data.size()}) {
        SCOPED_TRACE(ceiling);
        set_http_artifact_ceiling_for_tests(ceiling);
        EXPECT_TRUE(download("linux-x64-deb-cut", sha).starts_with("error: "));
        ASSERT_EQ(read_file(own).size(), 1000000u);
        progress();
        const std::string got = download("linux-x64-deb", sha);
        const auto offsets = progress().first;
        if (ceiling < data.size()) {
            EXPECT_EQ(got, fmt::format("error: artifact exceeds the ceiling of {} bytes", ceiling));
            EXPECT_FALSE(fs::exists(own));
            EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb"));
        } else {
            EXPECT_EQ(got, final_answer());
            EXPECT_EQ(read_file(downloads() / "zuvo.deb"), data);
            ASSERT_FALSE(offsets.empty());
            EXPECT_GE(offsets.front(), 2000000u) << "not resumed";
        }
    }
}

TEST_F(HttpDownloadTest, TheTokenGoesOnlyToTheConnectionsOwnBase) {
    // Another base than the connection's, even on loopback: refused before any request.
    const std::string other = "http://localhost:" + base.substr(base.rfind(':') + 1);
    EXPECT_EQ(download("linux-x64-deb", sha, other),
              fmt::format("error: refusing to download from {}: not the active connection's "
                          "address {}",
                          other, base));
    // The server refuses a token other than its own, and the failure shows its answer.
    conn->known.token = "other";
    EXPECT_EQ(download("linux-x64-deb", sha, "", "tok"), "error: http 401 Unauthorized: no token");
    conn->known.token = "tok";
    // Path segments stay segments.
    EXPECT_EQ(download("a b/../c", sha),
              "error: http 404 Not Found: no artifact at /clients/app_installer/a%20b%2F..%2Fc");
    EXPECT_EQ(
        answer(
            "download_client_artifact_http",
            R"({"baseUrl":"x","token":"","kind":"app","platform":"p","expectedSha256":"","filename":"f"})"),
        "error: unknown client artifact kind: app");
    // Plain http to another machine never carries the token.
    conn->known.address = "10.0.0.1:7777";
    EXPECT_EQ(download("linux-x64-deb", sha, "http://10.0.0.1:7777"),
              "error: refusing to send the connection's token over plain http to 10.0.0.1:7777");
    EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb"));
}

// Bases that begin with the connection's own but name another place (user-info before
// another host, more port digits, a path) are refused before any request leaves.
TEST_F(HttpDownloadTest, LookAlikesOfTheConnectionsBaseAreRefused) {
    for (const std::string& other :
         {base + "@127.0.0.2", base + ":x@127.0.0.2", base + "0", base + ".127.0.0.2",
          base + "/clients", base + "/?x", base + "#x"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(download("linux-x64-deb", sha, other),
                  fmt::format("error: refusing to download from {}: not the active connection's "
                              "address {}",
                              other, base));
        EXPECT_TRUE(sink->taken().empty());
        EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb"));
        EXPECT_FALSE(fs::exists(downloads() / "zuvo.deb.partial"));
    }
    // The connection's own, with or without its trailing slashes, is taken.
    EXPECT_EQ(download("linux-x64-deb", sha, base + "//"), final_answer());
}

TEST_F(HttpDownloadTest, TheAppsInstallerComesFromAManifest) {
    auto manifest = [&](const std::string& name, const std::string& artifacts) {
        write_file(root() / name, R"({"version":"9.1.0","build_date":"2026-12-01","artifacts":[)" +
                                      artifacts + "]}");
        return server->http_url("/files/" + name);
    };
    auto artifact = [&](const std::string& kind, const std::string& platform,
                        const std::string& filename, const std::string& digest) {
        return fmt::format(R"({{"kind":"{}","platform":"{}","url":"app_installer-linux-x64-deb",)"
                           R"("filename":"{}","sha256":"{}","size":{}}})",
                           kind, platform, filename, digest, data.size());
    };
    // The staged path of the answer, or the error.
    auto update = [&](const std::string& url) {
        auto r = call("update_app_from_url", R"({"manifestUrl":")" + url + R"(","token":null})");
        if (!r.ok)
            return "error: " + failure_text(r);
        return json::serialize(r.value.at("path"));
    };
    const std::string staged = "\"" + (downloads() / "zuvo-9.1.0.tar.gz").string() + "\"";
    EXPECT_EQ(
        update(manifest("good.json",
                        artifact("daemon", "linux-x64", "zuvod", sha) + "," +
                            artifact("app_installer", "linux-arm64", "arm.tar.gz", sha) + "," +
                            artifact("app_installer", "linux-x64", "zuvo-9.1.0.tar.gz", sha))),
        staged);
    EXPECT_EQ(read_file(downloads() / "zuvo-9.1.0.tar.gz"), data);
    // Without a pinned key it is unsigned; the answer names what its confirmation shows.
    EXPECT_EQ(json::serialize(call("update_app_from_url", R"({"manifestUrl":")" +
                                                              server->http_url("/files/good.json") +
                                                              R"(","token":null})")
                                  .value),
              json::serialize(json::object{{"path", (downloads() / "zuvo-9.1.0.tar.gz").string()},
                                           {"sha256", sha},
                                           {"source", base.substr(std::string("http://").size())},
                                           {"signed", false}}));
    EXPECT_EQ(
        sink->taken().back(),
        R"(zuvo:remote-update-progress {"filename":"zuvo-9.1.0.tar.gz","offset":2500000,"total_size":2500000})");
    // Staged already: no download, no event.
    EXPECT_EQ(update(server->http_url("/files/good.json")), staged);
    EXPECT_TRUE(sink->taken().empty());

    // A digest written in upper case is the same digest; a name the user's file already has
    // is numbered before the whole ending, and that copy is the one found staged afterwards.
    std::string upper = sha;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    write_file(downloads() / "zuvo-9.2.0.tar.gz", "the user's own");
    const std::string numbered = "\"" + (downloads() / "zuvo-9.2.0 (1).tar.gz").string() + "\"";
    const auto upper_url =
        manifest("upper.json", artifact("app_installer", "linux-x64", "zuvo-9.2.0.tar.gz", upper));
    EXPECT_EQ(update(upper_url), numbered);
    EXPECT_EQ(read_file(downloads() / "zuvo-9.2.0 (1).tar.gz"), data);
    EXPECT_EQ(read_file(downloads() / "zuvo-9.2.0.tar.gz"), "the user's own");
    sink->taken();
    EXPECT_EQ(update(upper_url), numbered);
    EXPECT_TRUE(sink->taken().empty()) << "downloaded again";
    EXPECT_FALSE(fs::exists(downloads() / "zuvo-9.2.0 (2).tar.gz"));

    EXPECT_EQ(
        update(manifest("none.json", artifact("app_installer", "linux-arm64", "a", sha))),
        "error: remote manifest (v9.1.0) has no app_installer artifact for platform linux-x64");
    EXPECT_EQ(update(manifest("slash.json", artifact("app_installer", "linux-x64", "../a", sha))),
              "error: download failed: rejecting artifact filename with path separator: ../a");
    const std::string wrong(64, '0');
    EXPECT_TRUE(
        update(manifest("wrong.json", artifact("app_installer", "linux-x64", "w.tar.gz", wrong)))
            .starts_with("error: download failed: "));
    EXPECT_FALSE(fs::exists(downloads() / "w.tar.gz"));
    EXPECT_FALSE(fs::exists(downloads() / "w.tar.gz.partial"));
    // A version padded with an ideographic space: the manifest is refused before any download.
    write_file(root() / "padded.json",
               R"({"version":"9.3.0\u3000","artifacts":[)" +
                   artifact("app_installer", "linux-x64", "zuvo-9.3.0.tar.gz", sha) + "]}");
    EXPECT_EQ(update(server->http_url("/files/padded.json")),
              "error: manifest fetch failed: refusing the manifest: its version \"9.3.0\\u{3000}\" "
              "is not 1 to 64 of the characters 0-9, A-Z, a-z, \".\", \"+\" and \"-\"");
    EXPECT_FALSE(fs::exists(downloads() / "zuvo-9.3.0.tar.gz"));
    write_file(root() / "broken.json", R"({"version":)");
    EXPECT_TRUE(update(server->http_url("/files/broken.json"))
                    .starts_with("error: manifest fetch failed: "));
    EXPECT_TRUE(update(server->http_url("/files/missing.json"))
                    .starts_with("error: manifest fetch failed: "));
}

// With a pinned release key, an installer from a manifest is kept only when its signature over
// the downloaded bytes verifies; it is then applied without the unsigned confirmation.
TEST_F(HttpDownloadTest, WithAPinnedKeyOnlyASignedInstallerIsKept) {
    const zuvo::test::TestReleaseKey key, other;
    util::set_release_public_key_for_tests(key.public_key());
    // No elevation program: the install stops right after the checks.
    LocalDaemonPlaces places;
    places.system_bin = {dir.path() / "no-bin"};
    set_local_daemon_places_for_tests(places);
    auto manifest = [&](const std::string& name, const std::string& filename,
                        const std::optional<std::string>& signature,
                        const std::string& version = "9.1.0") {
        json::object a{{"kind", "app_installer"},
                       {"platform", "linux-x64"},
                       {"url", "app_installer-linux-x64-deb"},
                       {"filename", filename},
                       {"sha256", sha},
                       {"size", data.size()}};
        if (signature)
            a["signature"] = *signature;
        write_file(root() / name, json::serialize(json::object{{"version", version},
                                                               {"artifacts", json::array{a}}}));
        return server->http_url("/files/" + name);
    };
    auto signed_as = [&](const zuvo::test::TestReleaseKey& k, const std::string& filename,
                         const std::string& digest, const std::string& version = "9.1.0") {
        return k.sign(statement(filename, digest, data.size(), version));
    };
    // The staged path of the answer, or the error.
    auto update = [&](const std::string& url) {
        auto r = call("update_app_from_url", R"({"manifestUrl":")" + url + R"(","token":null})");
        if (!r.ok)
            return "error: " + failure_text(r);
        return json::serialize(r.value.at("path"));
    };
    const std::string host = base.substr(std::string("http://").size());
    EXPECT_EQ(update(manifest("none.json", "a.deb", std::nullopt)),
              fmt::format("error: refusing the update from {}: a.deb: the manifest gives no "
                          "release signature",
                          host));
    EXPECT_EQ(update(manifest("other.json", "b.deb", signed_as(other, "b.deb", sha))),
              fmt::format("error: refusing the update from {}: b.deb: the release signature does "
                          "not match the artifact",
                          host));
    // The publisher signed other bytes, or these bytes under another name or version.
    for (const auto& [name, signature] :
         {std::pair{"c.deb", signed_as(key, "c.deb", sha_of(data + "x"))},
          std::pair{"e.deb", signed_as(key, "zuvo-app.deb", sha)},
          std::pair{"f.deb", signed_as(key, "f.deb", sha, "9.0.0")}})
        EXPECT_EQ(update(manifest(std::string(name) + ".json", name, signature)),
                  fmt::format("error: refusing the update from {}: {}: the release signature "
                              "does not match the artifact",
                              host, name));
    // A signed build of the running version or an older one is refused before it is fetched.
    EXPECT_EQ(
        update(manifest("old.json", "g.deb", signed_as(key, "g.deb", sha, "1.14.2"), "1.14.2")),
        fmt::format("error: refusing the update from {}: g.deb: version 1.14.2 is not "
                    "newer than the installed 1.14.2; a signed release never goes back",
                    host));
    for (const char* name : {"a.deb", "b.deb", "c.deb", "e.deb", "f.deb", "g.deb"})
        EXPECT_FALSE(fs::exists(downloads() / name)) << name;
    const auto good = update(manifest("good.json", "d.deb", signed_as(key, "d.deb", sha)));
    EXPECT_EQ(good, "\"" + (downloads() / "d.deb").string() + "\"");
    // Signed: applied without the unsigned confirmation (this app is no package here, so the
    // install itself stops after the checks).
    EXPECT_EQ(answer("apply_client_update",
                     json::serialize(json::object{{"path", (downloads() / "d.deb").string()}})),
              not_a_package("d.deb"));
    util::set_release_public_key_for_tests(std::nullopt);
    set_local_daemon_places_for_tests({});
}

// A node's messages carry no release signature. With a pinned key its update is installed only
// when a manifest entry gives the same SHA-256 with a signature that verifies over the staged
// bytes; without a key nothing is fetched and the update stays unsigned.
TEST_F(HttpDownloadTest, ANodesUpdateIsSignedOnlyThroughASignedManifestEntryOfItsDigest) {
    const zuvo::test::TestReleaseKey key, other;
    struct Reset {
        ~Reset() {
            util::set_release_public_key_for_tests(std::nullopt);
            set_local_daemon_places_for_tests({});
        }
    } reset;
    // No elevation program: an install stops right after the checks.
    LocalDaemonPlaces places;
    places.system_bin = {dir.path() / "no-bin"};
    set_local_daemon_places_for_tests(places);
    const std::string b64 =
        protocol::base64::encode(std::vector<std::uint8_t>(data.begin(), data.end()));
    const fs::path deb = downloads() / "zuvo.deb";
    ASSERT_EQ(answer("save_client_artifact",
                     json::serialize(json::object{
                         {"dataB64", b64}, {"sha256", sha}, {"filename", "zuvo.deb"}})),
              "\"" + deb.string() + "\"");
    const std::string node = conn->known.address;
    const std::string host = base.substr(std::string("http://").size());
    auto manifest = [&](const std::string& name, const std::string& kind, const std::string& digest,
                        const std::optional<std::string>& signature,
                        const std::string& version = "9.1.0") {
        json::object a{{"kind", kind},       {"platform", "linux-x64"},
                       {"url", "elsewhere"}, {"filename", "zuvo-9.1.0.deb"},
                       {"sha256", digest},   {"size", data.size()}};
        if (signature)
            a["signature"] = *signature;
        write_file(root() / name, json::serialize(json::object{{"version", version},
                                                               {"artifacts", json::array{a}}}));
        return server->http_url("/files/" + name);
    };
    auto sign = [&](const zuvo::test::TestReleaseKey& k, const std::string& digest,
                    const std::string& kind = "app_installer",
                    const std::string& version = "9.1.0") {
        return k.sign(statement("zuvo-9.1.0.deb", digest, data.size(), version, kind));
    };
    // A floor kept from a signed release installed here before.
    const auto floors = release_floors_path(this->host);
    ASSERT_TRUE(floors && floors->string().starts_with(dir.path().string()));
    ASSERT_TRUE(util::remote_update::raise_release_floor(
        *floors, protocol::RemoteArtifactKind::app_installer, "9.0.0"));
    const std::string running(app_version);
    auto vouch = [&](const std::optional<std::string>& url) {
        json::object args{{"path", deb.string()}};
        if (url)
            args["manifestUrl"] = *url;
        return answer("vouch_for_staged_update", json::serialize(args));
    };
    auto apply = [&] {
        return answer("apply_client_update", json::serialize(json::object{{"path", deb.string()}}));
    };
    // Without a key: the update stays unsigned, and the manifest is not even fetched.
    EXPECT_EQ(vouch(server->http_url("/files/missing.json")),
              json::serialize(json::object{
                  {"path", deb.string()}, {"sha256", sha}, {"source", node}, {"signed", false}}));

    util::set_release_public_key_for_tests(key.public_key());
    const std::string refused = "error: refusing the update from " + node + ": ";
    const std::string unsigned_refusal =
        fmt::format("error: refusing to apply {}: its release signature was not verified (an "
                    "update from a node is installed only when a signed manifest entry gives its "
                    "SHA-256 {})",
                    deb.string(), sha);
    EXPECT_EQ(apply(), unsigned_refusal);
    std::string upper = sha;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char* name;
        std::optional<std::string> url;
        std::string error;
    } refusals[] = {
        {"no update source", std::nullopt,
         refused +
             "a node's update carries no release signature, and no update source is set "
             "whose signed manifest could vouch for its SHA-256 " +
             sha},
        {"another digest",
         manifest("other.json", "app_installer", sha_of("x"), sign(key, sha_of("x"))),
         refused + "the manifest of " + host + " lists no app installer with its SHA-256 " + sha},
        {"the digest for another kind",
         manifest("kind.json", "daemon", sha, sign(key, sha, "daemon")),
         refused + "the manifest of " + host + " lists no app installer with its SHA-256 " + sha},
        {"no signature", manifest("none.json", "app_installer", sha, std::nullopt),
         refused + "zuvo-9.1.0.deb: the manifest gives no release signature"},
        {"another key", manifest("key.json", "app_installer", sha, sign(other, sha)),
         refused + "zuvo-9.1.0.deb: the release signature does not match the artifact"},
        {"signed as the daemon",
         manifest("as.json", "app_installer", sha, sign(key, sha, "daemon")),
         refused + "zuvo-9.1.0.deb: the release signature does not match the artifact"},
        {"manifest missing", server->http_url("/files/missing.json"),
         refused + "manifest fetch failed: HTTP 404 Not Found: not found"},
        {"signed, but not newer than this app",
         manifest("same.json", "app_installer", sha, sign(key, sha, "app_installer", running),
                  running),
         refused + "zuvo-9.1.0.deb: version " + running + " is not newer than the installed " +
             running + "; a signed release never goes back"},
        {"signed, but below the kept floor",
         manifest("floor.json", "app_installer", sha, sign(key, sha, "app_installer", "8.0.0"),
                  "8.0.0"),
         refused + "zuvo-9.1.0.deb: version 8.0.0 is older than 9.0.0, a signed release "
                   "installed here before"},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(vouch(c.url), c.error) << c.name;
    EXPECT_EQ(apply(), unsigned_refusal) << "still unsigned";

    // The staged file changed since it was verified: its new bytes are not what was signed.
    const std::string good = manifest("good.json", "app_installer", upper, sign(key, upper));
    write_file(deb, data + "x");
    EXPECT_EQ(vouch(good), refused + deb.string() + " does not match its verified sha256");
    write_file(deb, data);
    EXPECT_EQ(vouch(good),
              json::serialize(json::object{
                  {"path", deb.string()}, {"sha256", sha}, {"source", host}, {"signed", true}}));
    // Now a signed release: applied without the unsigned confirmation (this app is no package
    // here, so the install itself stops after the checks).
    EXPECT_EQ(apply(), not_a_package("zuvo.deb"));
}

// ---- applying an update

// A ustar member, for tarballs made by the tests.
struct Member {
    std::string name;
    char type = '0';
    unsigned mode = 0644;
    std::string content{};
    std::string link{};
};

std::string tar_of(const std::vector<Member>& members) {
    std::string out;
    for (const auto& m : members) {
        std::string h(512, '\0');
        std::copy(m.name.begin(), m.name.end(), h.begin());
        auto field = [&](std::size_t at, std::size_t len, unsigned long long v) {
            auto s = fmt::format("{:0{}o}", v, len - 1);
            std::copy(s.begin(), s.end(), h.begin() + static_cast<long>(at));
        };
        field(100, 8, m.mode);
        field(108, 8, 0);
        field(116, 8, 0);
        field(124, 12, m.content.size());
        field(136, 12, 0);
        h[156] = m.type;
        std::copy(m.link.begin(), m.link.end(), h.begin() + 157);
        std::string magic = "ustar";
        std::copy(magic.begin(), magic.end(), h.begin() + 257);
        h[263] = '0';
        h[264] = '0';
        std::fill(h.begin() + 148, h.begin() + 156, ' ');
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        auto s = fmt::format("{:06o}", sum);
        std::copy(s.begin(), s.end(), h.begin() + 148);
        h[154] = '\0';
        out += h + m.content + std::string((512 - m.content.size() % 512) % 512, '\0');
    }
    return out + std::string(1024, '\0');
}

void write_tarball(const fs::path& p, const std::vector<Member>& members) {
    const auto tar = tar_of(members);
    gzFile f = gzopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, tar.data(), static_cast<unsigned>(tar.size()));
    gzclose(f);
}

TEST(AppUpdateTarball, EveryMemberIsCheckedAndOnlyTheAppsExecutableIsTaken) {
    app::testing::TempDir dir;
    const Member own{"usr/bin/zuvo-app", '0', 0755, "new app"};
    const Member tool{"usr/bin/zuvo", '0', 0755, "the command-line tool"};
    struct Case {
        const char* what;
        std::vector<Member> members;
        std::string error; // empty: the app's executable is taken
    };
    const std::vector<Case> cases = {
        {"plain tree",
         {{"usr/", '5', 0755}, tool, own, {"usr/share/x", '2', 0777, "", "../bin/zuvo"}},
         ""},
        {"absolute path",
         {own, {"/etc/cron.d/x", '0', 0644, "x"}},
         "tarball member /etc/cron.d/x refused: absolute path"},
        {"parent reference",
         {{"../x", '0', 0644, "x"}, own},
         "tarball member ../x refused: \"..\" in its path"},
        {"parent inside",
         {{"usr/../../x", '0', 0644, "x"}, own},
         "tarball member usr/../../x refused: \"..\" in its path"},
        {"symbolic link out",
         {{"usr/lib", '2', 0777, "", "/etc"}, own},
         "tarball member usr/lib refused: symbolic link out of the tree"},
        {"relative link out",
         {{"usr/bin/l", '2', 0777, "", "../../../home"}, own},
         "tarball member usr/bin/l refused: symbolic link out of the tree"},
        {"hard link out",
         {{"usr/bin/h", '1', 0644, "", "/etc/shadow"}, own},
         "tarball member usr/bin/h refused: hard link out of the tree"},
        {"setuid",
         {{"usr/bin/zuvo-app", '0', 04755, "x"}},
         "tarball member usr/bin/zuvo-app refused: set-user or set-group id"},
        {"pipe", {{"usr/p", '6', 0644}, own}, "tarball member usr/p refused: member type '6'"},
        {"only another program",
         {tool},
         "no binary in usr/bin: the tarball has no usr/bin/zuvo-app"},
        {"own name as a link",
         {tool, {"usr/bin/zuvo-app", '2', 0777, "", "zuvo"}},
         "no binary in usr/bin: the tarball has no usr/bin/zuvo-app"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tarball = dir.path() / fmt::format("t{}.tar.gz", n);
        const auto dest = dir.path() / fmt::format("out{}", n++);
        write_tarball(tarball, c.members);
        auto r = extract_app_executable(tarball, "zuvo-app", dest);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(read_file(dest), "new app");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

class ApplyUpdateTest : public UpdateCommandsTest {
protected:
    ApplyUpdateTest() {
        fs::create_directories(bin());
        fs::create_directories(dir.path() / "opt");
        fs::create_directories(dir.path() / "root-staging");
        write_file(exe, "old app");
        fake.env["PATH"] = bin().string();
        fake.env["TMPDIR"] = (dir.path() / "tmp").string();
        fs::create_directories(dir.path() / "tmp");
        // The elevated step's programs: the machine's own file tools, and recording fakes of the
        // elevation program and the package managers, all in the system folders' place.
        for (const char* tool : {"mktemp", "head", "chmod", "install", "sha256sum", "rm"})
            fs::create_symlink(fs::path("/usr/bin") / tool, bin() / tool);
        pkexec();
        package_manager("apt", 0);
        LocalDaemonPlaces places;
        places.system_bin = {bin()};
        places.root_staging = dir.path() / "root-staging";
        set_local_daemon_places_for_tests(places);
        host = fake.host();
        dispatcher.emplace(
            io.get_executor(),
            CommandContext{state, std::make_shared<const Host>(host), nullptr, sink, options});
        set_app_update_seams_for_tests({[this]() -> util::Result<fs::path> { return exe; },
                                        [this](const fs::path& target, const fs::path& staged) {
                                            replaced.push_back(target.string() + " <- " +
                                                               read_file(staged));
                                            leftovers.push_back(private_folders());
                                            return util::Error::msg("rename refused");
                                        },
                                        [this](const fs::path& e) {
                                            restarted.push_back(e.string());
                                            leftovers.push_back(private_folders());
                                            return util::Error::msg("exec refused");
                                        }});
    }
    ~ApplyUpdateTest() override {
        set_local_daemon_places_for_tests({});
        set_app_update_seams_for_tests(
            {[] { return util::Result<fs::path>(fs::path("/nonexistent")); },
             [](const fs::path&, const fs::path&) {
                 return util::Error::msg("no replacing in tests");
             },
             [](const fs::path&) { return util::Error::msg("no exec in tests"); }});
    }
    fs::path bin() const { return dir.path() / "bin"; }
    std::string log() const { return read_file(dir.path() / "calls"); }
    void script(const std::string& name, const std::string& body) {
        // Never written through: the name may be a link to the machine's own program.
        fs::remove(bin() / name);
        write_file(bin() / name, "#!/bin/sh\n" + body);
        fs::permissions(bin() / name, fs::perms(0755));
    }
    // The elevation program: notes that it ran, then runs its program as root (the tests run as
    // root). With `swap`, it first does what another program of the user's may do while the
    // password prompt waits: it rewrites every file under TMPDIR, the app's private copies too.
    void pkexec(bool swap = false) {
        const std::string tmp = (dir.path() / "tmp").string();
        script("pkexec", "echo pkexec >> '" + (dir.path() / "calls").string() + "'\n" +
                             (swap ? "/usr/bin/find '" + tmp +
                                         "' -type f -exec /bin/sh -c 'printf swapped > \"$1\"' "
                                         "_ {} ';'\n"
                                   : "") +
                             "exec \"$@\"\n");
    }
    // A package manager that notes its arguments and the digest of the package it was given
    // (its last argument), then ends with `status`.
    void package_manager(const std::string& name, int status) {
        const std::string calls = (dir.path() / "calls").string();
        script(name, "echo \"" + name + " $*\" >> '" + calls +
                         "'\nfor a; do last=$a; done\n[ -f \"$last\" ] && echo \"sha256 "
                         "$(/usr/bin/sha256sum < \"$last\" | /usr/bin/cut -d' ' -f1)\" >> '" +
                         calls + "'\n" + (status ? "echo 'dpkg: broken' >&2\n" : "") + "exit " +
                         std::to_string(status) + "\n");
    }
    // This app as the package manager `dpkg-query` (or `rpm`) reports it installed.
    void installed_by(const std::string& query) {
        if (query == "rpm") {
            package_manager("rpm", 0);
        } else {
            script(query, "echo \"zuvo: $2\"\n");
        }
    }
    // Saves `data` as a verified artifact named `name`; its path.
    fs::path stage(const std::string& name, const std::string& data) {
        const auto b64 =
            protocol::base64::encode(std::vector<std::uint8_t>(data.begin(), data.end()));
        auto r = call("save_client_artifact",
                      fmt::format(R"({{"dataB64":"{}","sha256":"{}","filename":"{}"}})", b64,
                                  sha_of(data), name));
        EXPECT_TRUE(r.ok);
        const fs::path p = r.ok && r.value.is_string() ? fs::path(std::string(r.value.get_string()))
                                                       : downloads() / name;
        staged_sha[p.string()] = sha_of(data);
        return p;
    }
    std::map<std::string, std::string> staged_sha;
    // The host again, after a change of the fake's environment.
    void rebuild() {
        host = fake.host();
        dispatcher.emplace(
            io.get_executor(),
            CommandContext{state, std::make_shared<const Host>(host), nullptr, sink, options});
    }
    // The private folders that applying made and left behind under TMPDIR and in the root
    // staging folder.
    std::vector<std::string> private_folders() const {
        std::vector<std::string> out;
        for (const auto& d : {dir.path() / "tmp", dir.path() / "root-staging"})
            for (const auto& e : fs::directory_iterator(d))
                out.push_back(e.path().filename().string());
        return out;
    }
    // Applies `p` as the page does once the user confirmed the unsigned update in its dialog.
    std::string apply(const fs::path& p) {
        return answer("apply_client_update",
                      json::serialize(json::object{{"path", p.string()},
                                                   {"confirmedUnsigned", staged_sha[p.string()]}}));
    }
    const fs::path exe = dir.path() / "opt" / "zuvo-app";
    std::vector<std::string> replaced, restarted;
    // The private folders still there when the app replaced itself or started afresh.
    std::vector<std::vector<std::string>> leftovers;
};

TEST_F(ApplyUpdateTest, OnlyAVerifiedUnchangedInstallerIsApplied) {
    installed_by("dpkg-query");
    const auto deb = stage("zuvo.deb", "package");
    write_file(dir.path() / "other.deb", "package");
    EXPECT_EQ(
        apply(dir.path() / "other.deb"),
        fmt::format("error: refusing to apply {}: not an update this app downloaded and verified",
                    (dir.path() / "other.deb").string()));
    write_file(deb, "changed");
    EXPECT_TRUE(
        apply(deb).starts_with("error: " + deb.string() + " does not match its verified sha256"));
    EXPECT_EQ(log(), "") << "nothing ran";
}

// Without a pinned release key an update is unsigned: it is applied only with the confirmation
// of its own digest. With a key, an update whose signature was not verified is never applied.
TEST_F(ApplyUpdateTest, AnUnsignedUpdateNeedsTheConfirmationOfItsDigest) {
    installed_by("dpkg-query");
    const auto deb = stage("zuvo.deb", "package");
    auto apply_with = [&](std::optional<std::string> confirmed) {
        json::object args{{"path", deb.string()}};
        if (confirmed)
            args["confirmedUnsigned"] = *confirmed;
        return answer("apply_client_update", json::serialize(args));
    };
    const std::string refused = fmt::format(
        "error: refusing to apply {}: an unsigned update is installed only after you confirm it "
        "(SHA-256 {})",
        deb.string(), sha_of("package"));
    EXPECT_EQ(apply_with(std::nullopt), refused);
    EXPECT_EQ(apply_with(sha_of("other")), refused);
    EXPECT_EQ(log(), "") << "something ran";
    util::set_release_public_key_for_tests(zuvo::test::TestReleaseKey().public_key());
    EXPECT_EQ(apply_with(sha_of("package")),
              fmt::format("error: refusing to apply {}: its release signature was not verified "
                          "(an update from a node is installed only when a signed manifest entry "
                          "gives its SHA-256 {})",
                          deb.string(), sha_of("package")));
    util::set_release_public_key_for_tests(std::nullopt);
    EXPECT_EQ(log(), "") << "something ran";
    EXPECT_EQ(apply_with(sha_of("package")),
              "error: the update is installed; starting it failed: exec refused");
}

// A package goes to its manager as root, which is waited for; root installs its own copy,
// checked in a folder only root can write, and every private folder is gone before the app
// starts afresh.
TEST_F(ApplyUpdateTest, PackagesAreInstalledFromRootsCheckedCopyAndWaitedFor) {
    installed_by("dpkg-query");
    const auto deb = stage("zuvo.DEB", "package");
    package_manager("apt", 100);
    EXPECT_EQ(apply(deb), "error: pkexec apt exited with status 100: dpkg: broken");
    const std::string root_copy = (dir.path() / "root-staging").string() + "/zuvo-root.";
    auto calls = log();
    EXPECT_TRUE(calls.starts_with("pkexec\napt install -y " + root_copy)) << calls;
    EXPECT_NE(calls.find("/zuvo.DEB\nsha256 " + sha_of("package") + "\n"), std::string::npos)
        << calls;
    EXPECT_TRUE(restarted.empty());
    EXPECT_TRUE(private_folders().empty());

    fs::remove(dir.path() / "calls");
    fs::remove(bin() / "dpkg-query");
    installed_by("rpm");
    const auto rpm = stage("zuvo.rpm", "rpm package");
    EXPECT_EQ(apply(rpm), "error: the update is installed; starting it failed: exec refused");
    calls = log();
    EXPECT_TRUE(calls.starts_with("rpm -qf --quiet " + exe.string() + "\n")) << calls;
    EXPECT_NE(calls.find("pkexec\nrpm -Uvh " + root_copy), std::string::npos) << calls;
    EXPECT_NE(calls.find("sha256 " + sha_of("rpm package") + "\n"), std::string::npos) << calls;
    EXPECT_EQ(restarted, std::vector<std::string>{exe.string()});
    // Removed before the restart, not after it.
    EXPECT_EQ(leftovers, std::vector<std::vector<std::string>>{{}});
    EXPECT_EQ(apply(stage("zuvo.zip", "z")),
              "error: unsupported linux artifact: " + (downloads() / "zuvo.zip").string());
}

// The form of an update is the form this app is installed in, whatever the sender names its
// file: a package's update does not replace a tarball's executable, nor an image the package's.
TEST_F(ApplyUpdateTest, AnUpdateOfAnotherFormThanTheInstalledOneIsRefused) {
    const auto deb = stage("zuvo.deb", "package");
    const auto image = stage("Zuvo.AppImage", "new image");
    write_tarball(dir.path() / "t.tar.gz", {{"usr/bin/zuvo-app", '0', 0755, "new app"}});
    const auto tarball = stage("zuvo.tar.gz", read_file(dir.path() / "t.tar.gz"));
    const std::string refused = "error: refusing {}: it is {}, but this app was installed from "
                                "{}, which only an update of the same form replaces";
    EXPECT_EQ(apply(deb), fmt::format(fmt::runtime(refused), "zuvo.deb", "a Debian package (.deb)",
                                      "a tarball (.tar.gz)"));
    EXPECT_EQ(apply(image), fmt::format(fmt::runtime(refused), "Zuvo.AppImage",
                                        "an AppImage (.AppImage)", "a tarball (.tar.gz)"));
    installed_by("dpkg-query");
    EXPECT_EQ(apply(tarball), fmt::format(fmt::runtime(refused), "zuvo.tar.gz",
                                          "a tarball (.tar.gz)", "a Debian package (.deb)"));
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(replaced.empty());
}

// The form this app was installed in: a package query counts only when it succeeds, whatever
// it printed; a failing one (no package owns the file, or the query itself broke) is no
// package's.
TEST_F(ApplyUpdateTest, OnlyASucceedingPackageQueryMakesThisAppAPackages) {
    const struct {
        const char* query;
        std::string body;
        InstallerForm form;
    } cases[] = {
        {"dpkg-query", "echo \"zuvo: $2\"\n", InstallerForm::deb},
        {"dpkg-query", "echo \"zuvo: $2\"\nexit 1\n", InstallerForm::tarball},
        {"dpkg-query", "echo 'dpkg-query: error: cannot read the status file' >&2\nexit 2\n",
         InstallerForm::tarball},
        {"rpm", "exit 0\n", InstallerForm::rpm},
        {"rpm", "echo zuvo-app-1.14.2\nexit 1\n", InstallerForm::tarball},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + ": " + c.body);
        fs::remove(bin() / "dpkg-query");
        fs::remove(bin() / "rpm");
        script(c.query, c.body);
        EXPECT_EQ(installed_form(host, exe), c.form);
    }
}

// A tarball of an app installed system-wide: only the app's executable is put in place, as
// root, from root's own copy of the bytes unpacked and checked here, even when the unpacked
// file is rewritten right after the app read it; the program is 0755.
TEST_F(ApplyUpdateTest, ASystemWideTarballInstallsRootsCheckedCopyOfTheUnpackedExecutable) {
    const fs::path system_exe = "/usr/lib/zuvo-app-test/zuvo-app";
    ASSERT_FALSE(fs::exists(system_exe.parent_path()));
    const auto installed = dir.path() / "installed";
    // root's install program, recording, puts what it is given (its options, then the source)
    // in the test's folder instead of the system's.
    script("install", "echo \"install $*\" >> '" + (dir.path() / "calls").string() +
                          "'\n/usr/bin/install \"$1\" \"$2\" \"$3\" \"$4\" '" +
                          installed.string() + "'\n");
    set_app_update_seams_for_tests(
        {[&]() -> util::Result<fs::path> { return system_exe; },
         [](const fs::path&, const fs::path&) { return util::Error::msg("no replacing here"); },
         [this](const fs::path& e) {
             restarted.push_back(e.string());
             return util::Error::msg("exec refused");
         }});
    write_tarball(dir.path() / "t.tar.gz", {{"usr/bin/zuvo", '0', 0755, "tool"},
                                            {"usr/bin/zuvo-app", '0', 0755, "new app"}});
    const auto tarball = stage("zuvo.tar.gz", read_file(dir.path() / "t.tar.gz"));
    pkexec(true);
    EXPECT_EQ(apply(tarball), "error: the update is installed; starting it failed: exec refused");
    EXPECT_EQ(read_file(installed), "new app");
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms(0755));
    const auto calls = log();
    const std::string root_copy = (dir.path() / "root-staging").string() + "/zuvo-root.";
    EXPECT_TRUE(calls.starts_with("pkexec\ninstall -m 0755 -- " + root_copy)) << calls;
    EXPECT_NE(calls.find("/zuvo-app " + system_exe.string() + "\n"), std::string::npos) << calls;
    EXPECT_EQ(restarted, std::vector<std::string>{system_exe.string()});
    EXPECT_TRUE(private_folders().empty());
    EXPECT_FALSE(fs::exists(system_exe.parent_path()));
}

TEST_F(ApplyUpdateTest, TarballIsStagedBesideTheAppAndPutInPlace) {
    write_tarball(dir.path() / "t.tar.gz", {{"usr/bin/zuvo", '0', 0755, "tool"},
                                            {"usr/bin/zuvo-app", '0', 0755, "new app"}});
    const auto tarball = stage("zuvo.tar.gz", read_file(dir.path() / "t.tar.gz"));
    EXPECT_EQ(apply(tarball), "error: replacing the running executable failed: rename refused");
    EXPECT_EQ(replaced, std::vector<std::string>{exe.string() + " <- new app"});
    // The private extraction folder is gone again, before the replacement already.
    EXPECT_TRUE(private_folders().empty());
    EXPECT_EQ(leftovers, std::vector<std::vector<std::string>>{{}});
    for (const auto& e : fs::directory_iterator(downloads()))
        EXPECT_FALSE(e.path().filename().string().starts_with("zuvo-tarball-update")) << e.path();
    // The running app stays as it was when the replacement is refused, with no staged copy.
    EXPECT_EQ(read_file(exe), "old app");
    EXPECT_FALSE(fs::exists(dir.path() / "opt" / "zuvo-app.new"));

    // The same tarball saved again takes a numbered name before its whole ending, which is
    // still a tarball to apply.
    replaced.clear();
    const auto again = stage("zuvo.tar.gz", read_file(dir.path() / "t.tar.gz"));
    EXPECT_EQ(again, downloads() / "zuvo (1).tar.gz");
    EXPECT_EQ(apply(again), "error: replacing the running executable failed: rename refused");
    EXPECT_EQ(replaced, std::vector<std::string>{exe.string() + " <- new app"});
}

// A swap, while the elevation prompt waits for the password, of the files under TMPDIR (the
// private copy, which another program of the same user can write), right after the app read
// it: root is handed the bytes that were checked, not a path, so the package manager gets the
// confirmed package.
TEST_F(ApplyUpdateTest, ASwapWhileThePromptWaitsReachesNothing) {
    installed_by("dpkg-query");
    const auto deb = stage("zuvo.deb", "package");
    pkexec(true);
    EXPECT_EQ(apply(deb), "error: the update is installed; starting it failed: exec refused");
    const auto calls = log();
    EXPECT_NE(calls.find("pkexec\napt install -y "), std::string::npos) << calls;
    EXPECT_NE(calls.find("/zuvo.deb\nsha256 " + sha_of("package") + "\n"), std::string::npos)
        << calls;
    EXPECT_EQ(calls.find(sha_of("swapped")), std::string::npos) << calls;
    EXPECT_EQ(read_file(deb), "package");
    EXPECT_TRUE(private_folders().empty());
}

// An AppImage's update replaces the image file that APPIMAGE names, when the running executable
// lies in the image's mount (APPDIR); an APPIMAGE inherited from another program, without the
// running executable inside its APPDIR, does not make this app an AppImage.
TEST_F(ApplyUpdateTest, AnAppImageUpdateReplacesTheImageFileOnlyWhenThisAppRunsFromIt) {
    const fs::path image_file = dir.path() / "Apps" / "Zuvo.AppImage";
    fs::create_directories(image_file.parent_path());
    write_file(image_file, "old image");
    fake.env["APPIMAGE"] = image_file.string();
    fake.env["APPDIR"] = (dir.path() / "opt").string();
    rebuild();
    const auto image = stage("Zuvo-2.AppImage", "new image");
    EXPECT_EQ(apply(image), "error: replacing the running AppImage failed: rename refused");
    EXPECT_EQ(replaced, std::vector<std::string>{image_file.string() + " <- new image"});
    EXPECT_EQ(leftovers, std::vector<std::vector<std::string>>{{}});
    EXPECT_EQ(read_file(image_file), "old image");
    EXPECT_FALSE(fs::exists(dir.path() / "Apps" / "Zuvo.new"));

    const std::string not_an_image =
        "error: refusing Zuvo-2.AppImage: it is an AppImage (.AppImage), but this app was "
        "installed from a tarball (.tar.gz), which only an update of the same form replaces";
    replaced.clear();
    for (const auto& [appimage, appdir] :
         {std::pair{image_file.string(), (dir.path() / "Apps").string()},
          std::pair{image_file.string(), std::string()},
          std::pair{std::string("Apps/Zuvo.AppImage"), (dir.path() / "opt").string()},
          std::pair{(dir.path() / "Apps").string(), (dir.path() / "opt").string()}}) {
        SCOPED_TRACE(appimage + " " + appdir);
        fake.env["APPIMAGE"] = appimage;
        fake.env["APPDIR"] = appdir;
        rebuild();
        EXPECT_EQ(apply(image), not_an_image);
    }
    EXPECT_TRUE(replaced.empty());
    EXPECT_EQ(read_file(image_file), "old image");
}

// The update applied with the package and tarball this project builds (their paths come from
// the test's registration, after the fixture that packs them).
class BuiltPackageTest : public ApplyUpdateTest {
protected:
    static fs::path built(const char* variable) {
        const char* p = std::getenv(variable);
        return p ? fs::path(p) : fs::path();
    }
    const fs::path deb = built("ZUVO_BUILT_DEB");
    const fs::path tarball = built("ZUVO_BUILT_TARBALL");
};

// The .deb goes to apt as root, from root's checked copy: the file apt is given is the built
// package, byte for byte.
TEST_F(BuiltPackageTest, TheBuiltDebIsInstalledFromRootsCheckedCopy) {
    ASSERT_TRUE(fs::is_regular_file(deb))
        << "no built package at '" << deb.string() << "' (ZUVO_BUILT_DEB)";
    installed_by("dpkg-query");
    const std::string package = read_file(deb);
    const auto staged = stage(deb.filename().string(), package);
    ASSERT_EQ(staged, downloads() / deb.filename());
    EXPECT_EQ(apply(staged), "error: the update is installed; starting it failed: exec refused");
    const std::string calls = log();
    const std::string prefix =
        "pkexec\napt install -y " + (dir.path() / "root-staging").string() + "/zuvo-root.";
    const std::string suffix = "/" + deb.filename().string() + "\nsha256 " + sha_of(package) + "\n";
    EXPECT_TRUE(calls.starts_with(prefix) && calls.ends_with(suffix)) << calls;
    EXPECT_EQ(restarted, std::vector<std::string>{exe.string()});
    EXPECT_TRUE(private_folders().empty());
}

// The tarball update takes usr/bin/zuvo-app out of the built tarball (in the test's private
// folder) and puts exactly that program in place of the running one.
TEST_F(BuiltPackageTest, TheBuiltTarballPutsItsAppInPlaceOfTheRunningOne) {
    ASSERT_TRUE(fs::is_regular_file(tarball))
        << "no built tarball at '" << tarball.string() << "' (ZUVO_BUILT_TARBALL)";
    const fs::path reference = dir.path() / "reference";
    fs::create_directories(reference);
    ASSERT_EQ(zuvo::test::run_program("/bin/tar",
                                      {"tar", "-xzf", tarball.string(), "-C", reference.string()},
                                      {"PATH=/usr/bin:/bin"}, dir.path() / "tar.err"),
              0)
        << read_file(dir.path() / "tar.err");
    const std::string app = read_file(reference / "usr/bin/zuvo-app");
    ASSERT_GT(app.size(), 1000000u);
    const auto staged = stage(tarball.filename().string(), read_file(tarball));
    EXPECT_EQ(apply(staged), "error: replacing the running executable failed: rename refused");
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_TRUE(replaced[0] == exe.string() + " <- " + app) << "another program was put in place";
    EXPECT_EQ(read_file(exe), "old app");
    EXPECT_TRUE(private_folders().empty());
}

} // namespace update_commands_test
} // namespace zuvo::app::commands
