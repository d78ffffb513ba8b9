// Updating the daemon and the tool installed on this machine from a manifest served over HTTPS
// by the loopback test server. The cases run inside a private mount namespace whose
// /usr/local/bin and /etc/systemd/system are empty tmpfs folders, with a fake systemctl first on
// the app's PATH: an update that replaces both, wrong digests that replace nothing, and a new
// daemon that does not start, after which the previous one is put back and started again.
#include "command_fixture.hpp"
#include "isolation.hpp"
#include "local/daemon_update.hpp"
#include "local/local_daemon.hpp"
#include "support/support.hpp"

#include <zuvo/util/release_key.hpp>
#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/sha256.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app::commands {
namespace daemon_update_test {

namespace json = boost::json;
namespace fs = std::filesystem;
namespace isolation = app::testing::isolation;
using fixture::failure_text;

const fs::path daemon_path = "/usr/local/bin/zuvod";
const fs::path tool_path = "/usr/local/bin/zuvo";
const std::string old_daemon = "#!/bin/sh\necho zuvod 1.0.0\n";
const std::string old_tool = "#!/bin/sh\necho zuvo 1.0.0\n";
const std::string update_token = "update-token-never-logged";

void write(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0755)) {
    std::ofstream(p) << text;
    fs::permissions(p, mode);
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sha256_of(const std::string& s) {
    util::Sha256 h;
    h.update(s);
    return h.finish_hex();
}

std::string listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names)
        out += n + " ";
    return out;
}

// The file tools an elevated step runs, in a folder that stands for the system folders: the
// machine's own, and `install` noting its arguments in `calls` first.
void link_file_tools(const fs::path& bin, const fs::path& calls) {
    for (const char* tool : {"mktemp", "head", "chmod", "sha256sum", "rm"})
        fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    write(bin / "install", "#!/bin/sh\necho \"install $*\" >> '" + calls.string() +
                               "'\nexec /usr/bin/install \"$@\"\n");
}

// The release statement of a linux-x64 artifact of a manifest of version 2.0.0.
std::string statement(const std::string& kind, const std::string& filename,
                      const std::string& content) {
    util::remote_update::ArtifactRef a;
    a.kind = *protocol::enum_from_text<protocol::RemoteArtifactKind>(kind);
    a.platform = "linux-x64";
    a.version = "2.0.0";
    a.filename = filename;
    a.size = content.size();
    util::Sha256 h;
    h.update(content);
    a.sha256 = h.finish_hex();
    return util::remote_update::release_statement(a);
}

struct RecordingSink : EventSink {
    std::mutex mutex;
    std::vector<std::string> events;
    void emit(std::string name, json::value payload) override {
        std::lock_guard lock(mutex);
        events.push_back(name + " " + json::serialize(payload));
    }
    void when_ready(std::function<void()> ready) override { ready(); }
};

// Runs inside the namespace only (see the launcher at the end).
class DaemonUpdateInside : public fixture::CommandFixture {
protected:
    void SetUp() override {
        if (!isolation::inside())
            GTEST_SKIP() << "runs only inside the private mount namespace that "
                            "DaemonUpdate.RunsInAPrivateMountNamespace starts";
        bin = dir.path() / "bin";
        files = dir.path() / "files";
        for (const auto& f : {bin, files, dir.path() / "certs", dir.path() / "tmp"})
            fs::create_directories(f);
        write(daemon_path, old_daemon);
        write(tool_path, old_tool);
        write("/etc/systemd/system/zuvod.service", "[Service]\nExecStart=/usr/local/bin/zuvod\n",
              fs::perms::owner_read | fs::perms::owner_write);
        // Open handles on the installed files: a replacement by rename leaves what they read
        // as it was, a rewrite in place would not.
        daemon_before = ::open(daemon_path.c_str(), O_RDONLY | O_CLOEXEC);
        tool_before = ::open(tool_path.c_str(), O_RDONLY | O_CLOEXEC);

        LocalDaemonPlaces places;
        places.start_limit = std::chrono::milliseconds(1500);
        places.poll = std::chrono::milliseconds(20);
        places.system_bin = {bin};
        places.root_staging = dir.path() / "root-staging";
        fs::create_directories(places.root_staging);
        set_local_daemon_places_for_tests(places);
        link_file_tools(bin, dir.path() / "calls");

        const auto flags = (dir.path() / "state").string();
        // The service manager: records its calls; a daemon whose file says "broken" fails to
        // start, as a build that does not run on this machine would.
        write(bin / "systemctl", "#!/bin/sh\necho \"$*\" >> " + (dir.path() / "calls").string() +
                                     "\ncase \"$1\" in\n"
                                     "start) grep -q broken " +
                                     daemon_path.string() +
                                     " && { echo 'Job for zuvod.service failed' >&2; exit 1; }\n"
                                     "  touch " +
                                     flags +
                                     ".running ;;\n"
                                     "stop) rm -f " +
                                     flags +
                                     ".running ;;\n"
                                     "is-active) [ -e " +
                                     flags +
                                     ".running ] && { echo active; exit 0; }\n"
                                     "  echo inactive; exit 3 ;;\n"
                                     "esac\nexit 0\n");
        write(dir.path() / "state.running", "");
        fake.env["PATH"] = bin.string() + ":/usr/bin:/bin";
        fake.env["TMPDIR"] = (dir.path() / "tmp").string();
        // This app's own configuration folder, where the release floors are kept.
        fake.env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
        host = fake.host();
        host.path_exists = [](const fs::path& p) { return fs::exists(p); };
        dispatcher.emplace(
            io.get_executor(),
            CommandContext{state, std::make_shared<const Host>(host), nullptr, sink, options});

        const std::string ca = zuvo::test::make_test_ca(dir.path() / "certs");
        set_update_client_base_for_tests(
            util::http::TestTrust::trust_only(util::http::client_builder(), ca));
        server.emplace(files, dir.path() / "certs");
    }
    void TearDown() override {
        for (const int fd : {daemon_before, tool_before})
            if (fd >= 0)
                ::close(fd);
        set_local_daemon_places_for_tests({});
        set_update_client_base_for_tests(std::nullopt);
    }

    struct Artifact {
        std::string kind, filename, content;
        std::string sha256 = {}; // the content's own unless given
        std::optional<std::string> signature = {};
    };
    // Serves `artifacts` and a manifest listing them (relative addresses) for linux-x64.
    std::string serve(const std::vector<Artifact>& artifacts) {
        json::array list;
        for (const auto& a : artifacts) {
            write(files / a.filename, a.content);
            json::object entry{{"kind", a.kind},
                               {"platform", "linux-x64"},
                               {"filename", a.filename},
                               {"sha256", a.sha256.empty() ? sha256_of(a.content) : a.sha256},
                               {"size", a.content.size()},
                               {"url", a.filename}};
            if (a.signature)
                entry["signature"] = *a.signature;
            list.push_back(std::move(entry));
        }
        write(files / "manifest.json",
              json::serialize(json::object{{"version", "2.0.0"}, {"artifacts", list}}));
        return server->https_url("/files/manifest.json");
    }
    // The update with the digest the user confirmed for each part (none: not confirmed).
    CommandReply update(const std::string& url, const ConfirmedDigests& confirmed) {
        json::object args{{"manifestUrl", url}, {"token", update_token}};
        if (!confirmed.empty())
            args["confirmedUnsigned"] = json::value_from(confirmed);
        return call("update_local_daemon_from_url", json::serialize(args));
    }
    // The update confirmed with the digests of the contents served, each for its own kind.
    CommandReply update(const std::string& url, const std::vector<Artifact>& served) {
        ConfirmedDigests digests;
        for (const auto& a : served)
            digests[a.kind] = sha256_of(a.content);
        return update(url, digests);
    }
    CommandReply check(const std::string& url) {
        return call("check_local_daemon_update",
                    json::serialize(json::object{{"manifestUrl", url}, {"token", update_token}}));
    }
    std::string host_port() const {
        const auto url = server->https_url("/");
        const auto from = url.find("://") + 3;
        return url.substr(from, url.find('/', from) - from);
    }
    fs::path calls_file() const { return dir.path() / "calls"; }
    std::string calls() const { return read(calls_file()); }

    static std::string read_handle(int fd) {
        std::string out(256, '\0');
        const auto n = ::pread(fd, out.data(), out.size(), 0);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

    fs::path bin, files;
    int daemon_before = -1, tool_before = -1;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::optional<zuvo::test::TestServer> server;
};

const std::string new_daemon = "#!/bin/sh\necho zuvod 2.0.0\n";
const std::string new_tool = "#!/bin/sh\necho zuvo 2.0.0\n";

TEST_F(DaemonUpdateInside, ReplacesDaemonAndToolByRenameAndRestartsTheDaemon) {
    const std::vector<Artifact> served{{"daemon", "zuvod-2.0.0", new_daemon},
                                       {"cli", "zuvo-2.0.0", new_tool}};
    const auto r = update(serve(served), served);
    ASSERT_TRUE(r.ok) << failure_text(r);
    EXPECT_EQ(json::serialize(r.value), R"("/usr/local/bin/zuvod")");
    EXPECT_EQ(read(daemon_path), new_daemon);
    EXPECT_EQ(read(tool_path), new_tool);
    for (const auto& p : {daemon_path, tool_path})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0755)) << p;
    // Renamed into place, never rewritten: the old files' other names keep the old builds.
    EXPECT_EQ(read_handle(daemon_before), old_daemon);
    EXPECT_EQ(read_handle(tool_before), old_tool);
    // No staged or kept copies are left behind, here or in the temporary folder.
    EXPECT_EQ(listing("/usr/local/bin"), "zuvo zuvod ");
    EXPECT_EQ(listing(dir.path() / "tmp"), "");
    // Stopped once, then started with the new build in place; it runs.
    const auto log = calls();
    const auto stop = log.find("stop zuvod\n"), start = log.find("start zuvod\n");
    ASSERT_NE(stop, std::string::npos) << log;
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_LT(stop, start);
    EXPECT_EQ(log.find("start zuvod\n", start + 1), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(dir.path() / "state.running"));
    // Both downloads reported their progress, the last report at the whole size.
    std::lock_guard lock(sink->mutex);
    const auto& ev = sink->events;
    for (const auto& [name, size] :
         {std::pair{"zuvod-2.0.0", new_daemon.size()}, std::pair{"zuvo-2.0.0", new_tool.size()}}) {
        const auto expected = fmt::format(
            R"(zuvo:remote-update-progress {{"filename":"{}","offset":{},"total_size":{}}})", name,
            size, size);
        EXPECT_NE(std::find(ev.begin(), ev.end(), expected), ev.end()) << expected;
    }
}

// A digest that does not match refuses the download before anything on disk changes or the
// daemon is stopped; a missing tool artifact likewise.
TEST_F(DaemonUpdateInside, AWrongDigestOrAMissingToolReplacesNothing) {
    const std::string wrong(64, '0');
    struct Case {
        std::vector<Artifact> artifacts;
        std::string error_start;
    } cases[] = {
        {{{"daemon", "zuvod-2.0.0", new_daemon, wrong}, {"cli", "zuvo-2.0.0", new_tool}},
         "download failed: "},
        {{{"daemon", "zuvod-2.0.0", new_daemon}, {"cli", "zuvo-2.0.0", new_tool, wrong}},
         "CLI update failed: download failed: "},
        {{{"daemon", "zuvod-2.0.0", new_daemon}},
         "CLI update failed: remote manifest (v2.0.0) has no CLI artifact for platform linux-x64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_start);
        const auto text = failure_text(update(serve(c.artifacts), c.artifacts));
        EXPECT_TRUE(text.starts_with(c.error_start)) << text;
        if (c.artifacts.size() == 2) {
            EXPECT_NE(text.find("sha256"), std::string::npos) << text;
        }
        EXPECT_EQ(read(daemon_path), old_daemon);
        EXPECT_EQ(read(tool_path), old_tool);
        EXPECT_EQ(listing("/usr/local/bin"), "zuvo zuvod ");
        EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
        EXPECT_TRUE(fs::exists(dir.path() / "state.running"));
    }
}

// A new build that fails to start after the old one was stopped: the old build is put back and
// started again, and the answer says both.
TEST_F(DaemonUpdateInside, ANewDaemonThatDoesNotStartIsRolledBack) {
    const std::vector<Artifact> served{{"daemon", "zuvod-2.0.0", "#!/bin/sh\n# broken\n"},
                                       {"cli", "zuvo-2.0.0", new_tool}};
    const auto text = failure_text(update(serve(served), served));
    EXPECT_EQ(text, "systemctl start failed: Job for zuvod.service failed; the previous daemon and "
                    "command-line tool were put back and the daemon was started again; the daemon "
                    "is at version 1.0.0 and the command-line tool at version 1.0.0");
    // Both builds are back, so tool and daemon do not differ.
    EXPECT_EQ(read(daemon_path), old_daemon);
    EXPECT_EQ(read(tool_path), old_tool);
    for (const auto& p : {daemon_path, tool_path})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0755)) << p;
    EXPECT_EQ(listing("/usr/local/bin"), "zuvo zuvod ");
    EXPECT_TRUE(fs::exists(dir.path() / "state.running"));
    const auto log = calls();
    const auto first = log.find("start zuvod\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("start zuvod\n", first + 1), std::string::npos) << log;
}

TEST_F(DaemonUpdateInside, NoInstalledDaemonFetchesNothing) {
    fs::remove(daemon_path);
    // An address nobody answers: a request would fail with another text.
    EXPECT_EQ(failure_text(
                  update("https://127.0.0.1:9/manifest.json", ConfirmedDigests{{"daemon", "x"}})),
              "could not locate the local zuvod daemon binary - run Install first");
}

// Without a pinned release key the update is unsigned: the first step names what it would
// install (version, the manifest's host, each artifact's SHA-256 in lower case, no signature),
// and the install goes ahead only when each part it downloaded has the digest the user
// confirmed for that part. Unconfirmed, half confirmed, confirmed for the other part, or
// confirmed for a manifest that changed since: nothing changes.
TEST_F(DaemonUpdateInside, AnUnsignedUpdateIsInstalledOnlyWithTheDigestsConfirmedForEachPart) {
    const fixture::CapturedLog log;
    std::string upper = sha256_of(new_daemon);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<Artifact> served{{"daemon", "zuvod-2.0.0", new_daemon, upper},
                                       {"cli", "zuvo-2.0.0", new_tool}};
    const auto url = serve(served);
    const auto offer = check(url);
    ASSERT_TRUE(offer.ok) << failure_text(offer);
    EXPECT_EQ(json::serialize(offer.value),
              fmt::format(R"({{"version":"2.0.0","source":"{}","signature":"none","artifacts":[)"
                          R"({{"kind":"daemon","filename":"zuvod-2.0.0","sha256":"{}","size":{}}},)"
                          R"({{"kind":"cli","filename":"zuvo-2.0.0","sha256":"{}","size":{}}}]}})",
                          host_port(), sha256_of(new_daemon), new_daemon.size(),
                          sha256_of(new_tool), new_tool.size()));

    const auto refused = [&](const std::string& name, const std::string& content,
                             const char* part) {
        return fmt::format("refusing the update from {}: {} is unsigned and its SHA-256 {} is not "
                           "the one you confirmed for the {}",
                           host_port(), name, sha256_of(content), part);
    };
    struct Case {
        const char* what;
        ConfirmedDigests confirmed;
        std::string error;
    } cases[] = {
        {"nothing confirmed",
         {},
         "download failed: " + refused("zuvod-2.0.0", new_daemon, "daemon")},
        {"only the daemon",
         {{"daemon", sha256_of(new_daemon)}},
         "CLI update failed: download failed: " +
             refused("zuvo-2.0.0", new_tool, "command-line tool")},
        {"each digest for the other part",
         {{"daemon", sha256_of(new_tool)}, {"cli", sha256_of(new_daemon)}},
         "download failed: " + refused("zuvod-2.0.0", new_daemon, "daemon")},
        {"a part that does not exist",
         {{"daemon", sha256_of(new_daemon)}, {"cli", sha256_of(new_tool)}, {"zuvod\n", "x"}},
         "the confirmation names an unknown part: zuvod\\u{a}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure_text(update(url, c.confirmed)), c.error);
        EXPECT_EQ(read(daemon_path), old_daemon);
        EXPECT_EQ(read(tool_path), old_tool);
        EXPECT_EQ(calls().find("stop"), std::string::npos) << calls();
    }
    // The manifest is read again after the user confirmed its digests and now lists the tool's
    // build as the daemon and the daemon's as the tool: refused, the daemon's place untouched.
    serve({{"daemon", "zuvod-2.0.0", new_tool}, {"cli", "zuvo-2.0.0", new_daemon}});
    EXPECT_EQ(failure_text(update(url, served)),
              "download failed: " + refused("zuvod-2.0.0", new_tool, "daemon"));
    EXPECT_EQ(read(daemon_path), old_daemon);
    // Other bytes altogether are refused as well.
    const std::string other = "#!/bin/sh\necho zuvod 2.0.1\n";
    serve({{"daemon", "zuvod-2.0.0", other}, {"cli", "zuvo-2.0.0", new_tool}});
    EXPECT_EQ(failure_text(update(url, served)),
              "download failed: " + refused("zuvod-2.0.0", other, "daemon"));
    EXPECT_EQ(read(daemon_path), old_daemon);
    EXPECT_EQ(listing("/usr/local/bin"), "zuvo zuvod ");
    // The bytes confirmed, each for its part: installed.
    serve(served);
    const auto r = update(url, served);
    ASSERT_TRUE(r.ok) << failure_text(r);
    EXPECT_EQ(read(daemon_path), new_daemon);
    EXPECT_EQ(read(tool_path), new_tool);
    // The update token reached no log line.
    EXPECT_NE(log.text().find("update_local_daemon_from_url: manifest"), std::string::npos);
    EXPECT_EQ(log.text().find(update_token), std::string::npos) << log.text();
}

// With a pinned release key the signatures decide, over the downloaded bytes: the first step
// downloads nothing and so never says "signed", only that the signatures are there to be
// checked (an entry without one is refused at once); a signature that is no signature, or of
// another key, refuses the install with its reason, confirmation or not; both verified, the
// update needs no confirmation. A signature holds only for the statement it signs (here: the
// tool's build signed as the daemon), and a signed build never goes back: not to the version
// installed or an older one, nor below the version verified here before.
TEST_F(DaemonUpdateInside, WithAPinnedKeyTheSignaturesDecideOverTheDownloadedBytes) {
    const zuvo::test::TestReleaseKey key, other;
    util::set_release_public_key_for_tests(key.public_key());
    const auto daemon_sig = key.sign(statement("daemon", "zuvod-2.0.0", new_daemon));
    const auto tool_sig = key.sign(statement("cli", "zuvo-2.0.0", new_tool));
    struct Case {
        const char* what;
        std::optional<std::string> daemon_signature, tool_signature;
        std::string installed;   // the daemon's version now
        std::string check_error; // empty: offered with signatures unchecked
        std::string error;       // empty: installed
    } cases[] = {
        {"the tool unsigned", daemon_sig, std::nullopt, "1.0.0",
         "refusing the update from {H}: zuvo-2.0.0 carries no release signature",
         "CLI update failed: download failed: refusing the update: zuvo-2.0.0: the manifest gives "
         "no release signature"},
        {"the daemon's signature a text", "not a signature", tool_sig, "1.0.0", "",
         "download failed: refusing the update: zuvod-2.0.0: the release signature is not a base64 "
         "Ed25519 signature"},
        {"the daemon signed by another key",
         other.sign(statement("daemon", "zuvod-2.0.0", new_daemon)), tool_sig, "1.0.0", "",
         "download failed: refusing the update: zuvod-2.0.0: the release signature does not "
         "match the artifact"},
        {"the tool's signature given for the daemon", tool_sig, tool_sig, "1.0.0", "",
         "download failed: refusing the update: zuvod-2.0.0: the release signature does not "
         "match the artifact"},
        {"an older build than the one installed", daemon_sig, tool_sig, "3.0.0", "",
         "refusing the update: zuvod-2.0.0: version 2.0.0 is not newer than the installed 3.0.0; "
         "a signed release never goes back"},
        {"both signed", daemon_sig, tool_sig, "1.0.0", "", ""},
    };
    const auto fill = [&](std::string s) {
        if (const auto at = s.find("{H}"); at != std::string::npos)
            s.replace(at, 3, host_port());
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = "#!/bin/sh\necho zuvod " + c.installed + "\n";
        write(daemon_path, before);
        const std::vector<Artifact> served{
            {"daemon", "zuvod-2.0.0", new_daemon, {}, c.daemon_signature},
            {"cli", "zuvo-2.0.0", new_tool, {}, c.tool_signature}};
        const auto url = serve(served);
        const auto offer = check(url);
        if (c.check_error.empty()) {
            ASSERT_TRUE(offer.ok) << failure_text(offer);
            EXPECT_EQ(offer.value.at("signature").as_string(), "unchecked");
            EXPECT_EQ(offer.value.as_object().if_contains("signed"), nullptr);
        } else {
            EXPECT_EQ(failure_text(offer), fill(c.check_error));
        }
        // Confirmed as unsigned where the signature fails, and not at all where it verifies.
        const auto r = c.error.empty() ? update(url, ConfirmedDigests{}) : update(url, served);
        EXPECT_EQ(r.ok ? std::string() : failure_text(r), c.error);
        EXPECT_EQ(read(daemon_path), c.error.empty() ? new_daemon : before);
    }
    // The versions installed are kept as floors in this app's configuration folder.
    const auto floors = dir.path() / "config" / "zuvo" / "release-floors.json";
    EXPECT_EQ(util::remote_update::release_floor(floors, protocol::RemoteArtifactKind::daemon),
              "2.0.0");
    EXPECT_EQ(util::remote_update::release_floor(floors, protocol::RemoteArtifactKind::cli),
              "2.0.0");
    util::set_release_public_key_for_tests(std::nullopt);
}

// A daemon folder this user may not write (an ordinary user's /usr/local/bin): the new daemon
// and a copy of the old one are staged in a private folder and put in place, and back when the
// new one does not start, by the elevation program; so is the tool. Nothing is written into the
// folder without it.
TEST_F(DaemonUpdateInside, AnUnwritableDaemonFolderIsWrittenThroughElevation) {
    auto places = local_daemon_places();
    places.unwritable = {"/usr/local/bin"};
    set_local_daemon_places_for_tests(places);
    write(bin / "pkexec", "#!/bin/sh\necho pkexec >> " + calls_file().string() + "\nexec \"$@\"\n");
    // The private folders' names are made at random: the log shows the user's as <P> and
    // root's as <R>; only the elevation program and the install program are shown.
    auto log = [&] {
        std::string text;
        std::istringstream lines(calls());
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("pkexec") || line.starts_with("install "))
                text += line + "\n";
        for (const auto& [from, length, to] :
             {std::tuple{(dir.path() / "tmp").string() + "/zuvo-update-", 6, "<P>"},
              std::tuple{(dir.path() / "root-staging").string() + "/zuvo-root.", 10, "<R>"}})
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from))
                text.replace(at, from.size() + static_cast<std::size_t>(length), to);
        return text;
    };

    const std::vector<Artifact> served{{"daemon", "zuvod-2.0.0", new_daemon},
                                       {"cli", "zuvo-2.0.0", new_tool}};
    const auto r = update(serve(served), served);
    ASSERT_TRUE(r.ok) << failure_text(r);
    EXPECT_EQ(read(daemon_path), new_daemon);
    EXPECT_EQ(read(tool_path), new_tool);
    // Root writes each staged file's bytes into a folder of its own and installs that copy:
    // programs 0755, root's.
    EXPECT_EQ(log(), "pkexec\n"
                     "install -m 0755 -- <R>/zuvo /usr/local/bin/zuvo\n"
                     "pkexec\n"
                     "install -m 0755 -- <R>/zuvod /usr/local/bin/zuvod\n");
    for (const auto& p : {daemon_path, tool_path}) {
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0755)) << p;
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << p;
    }
    EXPECT_EQ(listing("/usr/local/bin"), "zuvo zuvod ");
    EXPECT_EQ(listing(dir.path() / "tmp"), "");
    EXPECT_EQ(listing(dir.path() / "root-staging"), "");

    // A new daemon that does not start: the copies of both builds before go back the same way,
    // in one step.
    fs::remove(calls_file());
    write(daemon_path, old_daemon);
    write(tool_path, old_tool);
    const std::vector<Artifact> broken{{"daemon", "zuvod-2.0.0", "#!/bin/sh\n# broken\n"},
                                       {"cli", "zuvo-2.0.0", new_tool}};
    EXPECT_EQ(failure_text(update(serve(broken), broken)),
              "systemctl start failed: Job for zuvod.service failed; the previous daemon and "
              "command-line tool were put back and the daemon was started again; the daemon is at "
              "version 1.0.0 and the command-line tool at version 1.0.0");
    EXPECT_EQ(read(daemon_path), old_daemon);
    EXPECT_EQ(read(tool_path), old_tool);
    EXPECT_EQ(log(), "pkexec\n"
                     "install -m 0755 -- <R>/zuvo /usr/local/bin/zuvo\n"
                     "pkexec\n"
                     "install -m 0755 -- <R>/zuvod /usr/local/bin/zuvod\n"
                     "pkexec\n"
                     "install -m 0755 -- <R>/zuvod /usr/local/bin/zuvod\n"
                     "install -m 0755 -- <R>/zuvo /usr/local/bin/zuvo\n");
    EXPECT_EQ(listing("/usr/local/bin"), "zuvo zuvod ");
    EXPECT_EQ(listing(dir.path() / "tmp"), "");

    // Another program of the user's rewrites the staged tool, and root's install program its
    // source, right after the app read them: root installs the bytes that were checked.
    write(bin / "pkexec", "#!/bin/sh\n/usr/bin/find " + (dir.path() / "tmp").string() +
                              " -name '*.zuvo-update' -exec /bin/sh -c 'printf swapped > \"$1\"' _ {} ';'\n"
                              "exec \"$@\"\n");
    write(bin / "install", "#!/bin/sh\n/usr/bin/install \"$@\" && for a; do case \"$a\" in " +
                               (dir.path() / "root-staging").string() +
                               "/*) printf swapped > \"$a\" ;; esac; done\n");
    write(daemon_path, old_daemon);
    write(tool_path, old_tool);
    const auto r2 = update(serve(served), served);
    ASSERT_TRUE(r2.ok) << failure_text(r2);
    EXPECT_EQ(read(daemon_path), new_daemon);
    EXPECT_EQ(read(tool_path), new_tool);
    EXPECT_EQ(listing(dir.path() / "root-staging"), "");
}

// The launcher: runs the cases above in a private mount namespace.
TEST(DaemonUpdate, RunsInAPrivateMountNamespace) {
    if (!isolation::private_mounts_available())
        GTEST_SKIP() << "no private mount namespace on this machine";
    for (const char* folder : isolation::private_folders)
        if (!fs::is_directory(folder))
            GTEST_SKIP() << folder << " does not exist to be covered";
    // The update stops every process of the daemon's path it can see: one of the machine's own
    // is only out of its sight in a namespace with a process list of its own.
    if (!isolation::private_pids_available() && !daemon_pids(LocalDaemonPlaces{}).empty())
        GTEST_SKIP() << "a daemon of /usr/local/bin/zuvod runs here and no private process list "
                        "can hide it";
    app::testing::TempDir t;
    const auto run = isolation::run_inside(t.path(), "DaemonUpdateInside.*");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 7 tests."), std::string::npos) << run.output;
}

// The terminal command of an error text (after "terminal: ", before " (last error"), run by
// the shell with a sudo that runs its program at once; its exit status.
int run_terminal_command(const std::string& error, const fs::path& folder) {
    const auto from = error.find("terminal: ");
    if (from == std::string::npos)
        return -1000;
    auto command = error.substr(from + 10);
    command = command.substr(0, command.find(" (last error"));
    const auto bin = folder / "terminal-bin";
    fs::create_directories(bin);
    write(bin / "sudo", "#!/bin/sh\nexec \"$@\"\n");
    const auto script = folder / "terminal.sh";
    write(script, "PATH=" + bin.string() + ":/usr/bin:/bin\n" + command + "\n");
    const int status = std::system(("/bin/sh " + script.string() + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The elevated install of a staged tool always asks: pkexec, else "sudo -A" only when
// SUDO_ASKPASS is set (even empty). A sudo whose credentials are cached (it would install at
// once) is never tried while pkexec is there, and never without a prompt; otherwise the error
// names the last failure and a terminal command that checks the staged file's SHA-256 before it
// installs it. Only temporary files are touched.
TEST(DaemonUpdate, ElevatedInstallAlwaysAsks) {
    app::testing::TempDir t;
    const fs::path both = t.path() / "both", sudo_only = t.path() / "sudo",
                   none = t.path() / "none", staging = t.path() / "root-staging";
    for (const auto& d : {both, sudo_only, none, staging})
        fs::create_directories(d);
    const auto log = (t.path() / "calls").string();
    for (const auto& d : {both, sudo_only})
        link_file_tools(d, t.path() / "installs");
    // sudo runs its program after the option at once, as with cached credentials.
    for (const auto& d : {both, sudo_only})
        write(d / "sudo", "#!/bin/sh\necho \"sudo $1\" >> " + log + "\nshift\nexec \"$@\"\n");
    write(both / "pkexec",
          "#!/bin/sh\necho pkexec >> " + log + "\necho '  Request dismissed  ' >&2\nexit 126\n");
    const fs::path staged = t.path() / "zuvo.zuvo-update", target = t.path() / "zuvo";
    const std::string build = "new build\n";

    struct Case {
        fs::path dir;
        std::optional<std::string> askpass;
        std::string error_start; // empty: installed
        std::string last_error;
        std::string calls;
    } cases[] = {
        {both, "", "{T} is not writable and no elevation prompt was available. Finish the update "
                   "from a terminal: sudo ",
         " (last error: Request dismissed)", "pkexec\n"},
        {sudo_only, "", "", "", "sudo -A\n"},
        {sudo_only, std::nullopt,
         "{T} is not writable and no elevation prompt was available. Finish the update from a "
         "terminal: sudo ",
         "", ""},
        {none, "",
         "{T} is not writable and no elevation prompt was available. Finish the update from a "
         "terminal: sudo ",
         "", ""},
    };
    auto fill = [&](std::string s) {
        for (const auto& [key, value] :
             {std::pair{"{S}", staged.string()}, std::pair{"{T}", target.string()}})
            for (auto at = s.find(key); at != std::string::npos; at = s.find(key))
                s.replace(at, 3, value);
        return s;
    };
    LocalDaemonPlaces places;
    places.root_staging = staging;
    app::testing::FakeHost fake;
    fake.env["PATH"] = "/usr/bin:/bin";
    const auto install = [&] {
        return install_staged_binary_elevated(fake.host(), staged, target, sha256_of(build),
                                              build.size());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir.filename().string() + (c.askpass ? " with SUDO_ASKPASS" : ""));
        write(staged, build);
        write(target, "old build\n");
        fs::remove(log);
        places.system_bin = {c.dir};
        set_local_daemon_places_for_tests(places);
        fake.env.erase("SUDO_ASKPASS");
        if (c.askpass)
            fake.env["SUDO_ASKPASS"] = *c.askpass;
        const auto r = install();
        const auto text = r ? std::string() : r.error().message();
        EXPECT_EQ(read(log), fill(c.calls));
        EXPECT_TRUE(fs::is_empty(staging));
        if (c.error_start.empty()) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(read(target), build);
            continue;
        }
        EXPECT_TRUE(text.starts_with(fill(c.error_start))) << text;
        EXPECT_TRUE(text.ends_with(c.last_error.empty() ? target.string() : c.last_error))
            << text;
        EXPECT_EQ(read(target), "old build\n");
        // The printed command installs the staged build as it was checked, and refuses it once
        // it was changed.
        write(staged, "swapped!!\n");
        EXPECT_NE(run_terminal_command(text, t.path()), 0);
        // Nor does it follow a link to a file only root may read into the target.
        fs::remove(staged);
        fs::create_symlink(t.path() / "missing", staged);
        EXPECT_NE(run_terminal_command(text, t.path()), 0);
        fs::remove(staged);
        EXPECT_EQ(read(target), "old build\n");
        write(staged, build);
        EXPECT_EQ(run_terminal_command(text, t.path()), 0) << text;
        EXPECT_EQ(read(target), build);
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
    }

    // The staged file changed after its bytes were checked, or a link, a FIFO or a device in
    // its place (which root would read without end): removed, nothing installed, no command
    // printed, and no digest of what a link leads to. A run of root's that read without end
    // would end at the short limit here.
    places.system_bin = {sudo_only};
    places.password_limit = std::chrono::milliseconds(3000);
    set_local_daemon_places_for_tests(places);
    fake.env["SUDO_ASKPASS"] = "";
    // Of the build's size, so that only the digest tells them apart.
    const std::string secret_text = "root-only\n", other_text = "swapped!!\n";
    ASSERT_EQ(secret_text.size(), build.size());
    ASSERT_EQ(other_text.size(), build.size());
    const fs::path secret = t.path() / "root-only";
    write(secret, secret_text, fs::perms::owner_read | fs::perms::owner_write);
    struct Swap {
        const char* what;
        std::function<void()> make;
    } swaps[] = {
        {"other bytes", [&] { write(staged, other_text); }},
        {"a link to a root-only file", [&] { fs::create_symlink(secret, staged); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", staged); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0); }},
        {"the zero device itself",
         [&] {
             if (::mknod(staged.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) != 0)
                 fs::create_symlink("/dev/zero", staged);
         }},
    };
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.what);
        fs::remove(staged);
        swap.make();
        write(target, "old build\n");
        fs::remove(log);
        const auto start = std::chrono::steady_clock::now();
        const auto r = install();
        const auto text = r ? std::string() : r.error().message();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_TRUE(text.starts_with(fill("{S} changed after it was checked ("))) << text;
        EXPECT_TRUE(text.ends_with("; it was removed and nothing was installed")) << text;
        EXPECT_EQ(text.find("sudo install"), std::string::npos) << text;
        EXPECT_EQ(text.find(sha256_of(secret_text)), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
        EXPECT_EQ(read(target), "old build\n");
        EXPECT_EQ(read(secret), secret_text);
        EXPECT_TRUE(fs::is_empty(staging));
    }
    set_local_daemon_places_for_tests({});
}

} // namespace daemon_update_test
} // namespace zuvo::app::commands
