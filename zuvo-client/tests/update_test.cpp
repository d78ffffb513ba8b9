#include "update/check.hpp"
#include "update/target.hpp"
#include "update/update.hpp"

#include "support/support.hpp"
#include "temp_dir.hpp"

#include <zuvo/util/release_key.hpp>
#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/sha256.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace zuvo::client::update {
namespace update_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    util::Sha256 h;
    h.update(data);
    return h.finish_hex();
}

Environment config_env(const fs::path& config_home) {
    return Environment{[config_home](const std::string& name) -> std::optional<std::string> {
                           if (name == "XDG_CONFIG_HOME")
                               return config_home.string();
                           return std::nullopt;
                       },
                       [] { return std::optional<std::string>(); }};
}

// The new build the manifests offer: a script that says how it was started.
const std::string new_build = "#!/bin/sh\necho \"new build ran with: $*\"\n";

// A loopback server with a manifest and artifacts, and a tool installed in a temporary folder.
class UpdateServer : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(files());
        fs::create_directories(tmp.path() / "certs");
        zuvo::test::make_test_ca(tmp.path() / "certs");
        server = std::make_unique<zuvo::test::TestServer>(files(), tmp.path() / "certs");
        fs::create_directories(tmp.path() / "bin");
        zuvo::test::write_file(tool(), "old build");
        fs::permissions(tool(), fs::perms(0755));
        zuvo::test::write_file(files() / "zuvo-linux-x64", new_build);
    }

    fs::path files() const { return tmp.path() / "files"; }
    fs::path tool() const { return tmp.path() / "bin" / "zuvo"; }
    std::string base() const { return server->http_url("/files/"); }

    // Publishes `name` listing `artifacts` (JSON objects) under `version`.
    void manifest(const std::string& version, const std::string& artifacts,
                  const std::string& name = "manifest.json") {
        zuvo::test::write_file(files() / name, R"({"version":")" + version + R"(","artifacts":[)" +
                                                   artifacts + "]}");
    }
    static std::string artifact(const std::string& kind, const std::string& platform,
                                const std::string& sha, std::uint64_t size,
                                const std::string& url = "zuvo-linux-x64") {
        return R"({"kind":")" + kind + R"(","platform":")" + platform +
               R"(","filename":"zuvo-linux-x64","sha256":")" + sha + R"(","size":)" +
               std::to_string(size) + R"(,"url":")" + url + R"("})";
    }
    std::string good_cli() const {
        return artifact("cli", "linux-x64", sha256_hex(new_build), new_build.size());
    }
    // The release statement of good_cli() in a manifest of `version`, as the publisher signs it.
    static std::string signed_statement(const std::string& version) {
        util::remote_update::ArtifactRef a;
        a.filename = "zuvo-linux-x64";
        a.sha256 = sha256_hex(new_build);
        a.size = new_build.size();
        a.kind = protocol::RemoteArtifactKind::cli;
        a.platform = "linux-x64";
        a.version = version;
        return util::remote_update::release_statement(a);
    }

    testing::TempDir tmp;
    std::unique_ptr<zuvo::test::TestServer> server;
};

TEST_F(UpdateServer, SelfUpdateStopsBeforeReplacingAnything) {
    std::string upper = sha256_hex(new_build);
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::string version;
        std::string artifacts;
        std::string output;             // after the fetch line
        std::vector<std::string> chain; // empty: success; else leading lines of the error
        std::optional<std::string> confirmed = {}; // the unsigned build's digest agreed to
    };
    const Case cases[] = {
        {"already current: nothing downloaded",
         "1.14.2",
         artifact("daemon", "linux-x64", "", 1) + "," +
             artifact("cli", "linux-x64", "", 1, "missing-file"),
         "Already on v1.14.2 (matches remote manifest).\n",
         {}},
        {"no CLI build for this platform, even when current",
         "1.14.2",
         artifact("daemon", "linux-x64", "", 1) + "," + artifact("cli", "Linux-x64", "", 1),
         "",
         {"remote manifest has no CLI artifact for platform linux-x64 (manifest version 1.14.2, 2 "
          "entries)"}},
        {"digest mismatch",
         "1.15.0",
         artifact("cli", "linux-x64", sha256_hex("other"), new_build.size()),
         "Remote offers v1.15.0 (" + std::to_string(new_build.size()) +
             " bytes); current is v1.14.2.\n",
         {"downloading zuvo-linux-x64 from remote manifest",
          "sha256 mismatch for zuvo-linux-x64 (expected " + sha256_hex("other") + ", got " +
              sha256_hex(new_build) + ")"},
         sha256_hex("other")},
        {"declared size over the ceiling",
         "v1.14.2",
         artifact("cli", "linux-x64", upper, 536870913),
         "Remote offers vv1.14.2 (536870913 bytes); current is v1.14.2.\n",
         {"downloading zuvo-linux-x64 from remote manifest",
          "artifact size 536870913 exceeds remote-update ceiling of 536870912 bytes"},
         upper},
        {"manifest missing", "", "", "", {"manifest fetch failed: HTTP 404 Not Found: not found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(files() / "manifest.json");
        if (!c.version.empty())
            manifest(c.version, c.artifacts);
        std::ostringstream out;
        const std::string url = base() + "manifest.json";
        UnsignedConsent consent{.confirmed_sha256 = c.confirmed};
        auto r = await(run_self_update_from_url(url, std::nullopt, out, consent, tool()));
        EXPECT_EQ(out.str(), "Fetching update manifest from " + url + "\u2026\n" + c.output);
        if (c.chain.empty()) {
            EXPECT_TRUE(r) << r.error().joined();
        } else {
            ASSERT_FALSE(r);
            auto chain = r.error().chain();
            ASSERT_GE(chain.size(), c.chain.size()) << r.error().joined();
            for (std::size_t i = 0; i < c.chain.size(); ++i)
                EXPECT_EQ(chain[i], c.chain[i]);
        }
        EXPECT_EQ(zuvo::test::read_file(tool()), "old build");
        EXPECT_FALSE(fs::exists(tool().string() + ".new"));
    }
}

// Without a pinned release key the build is unsigned: it is downloaded and staged only with the
// user's consent to its digest (an explicit yes at a terminal's prompt, or the digest given
// beforehand). With a key the signature decides and nothing is asked.
TEST_F(UpdateServer, AnUnsignedBuildIsInstalledOnlyWithTheUsersConsent) {
    const zuvo::test::TestReleaseKey key, other_key;
    struct KeyReset {
        ~KeyReset() { util::set_release_public_key_for_tests(std::nullopt); }
    } reset;
    const std::string sha = sha256_hex(new_build);
    std::string upper = sha;
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string url = base() + "manifest.json";
    const std::string host = url.substr(7, url.find('/', 7) - 7);
    const std::string prompt = "This update is unsigned: this build pins no release key, so "
                               "nothing proves who published it.\n  Source:  " +
                               host + "\n  SHA-256: " + sha +
                               "\nInstall this unsigned update? Type \"yes\" to install it: ";
    const std::string not_confirmed =
        "the unsigned update from " + host + " was not installed: not confirmed";
    // Past every check the build is staged; here it cannot be (no folder), which ends the run.
    const fs::path nowhere = tmp.path() / "missing" / "zuvo";
    const std::string staged = "Update staged. Restarting\u2026\n";
    const std::string staging_failed = "writing staged binary to " + nowhere.string() + ".new";
    auto with_signature = [&](const std::string& signature) {
        std::string a = good_cli();
        a.pop_back();
        return a + R"(,"signature":")" + signature + R"("})";
    };
    const std::string statement = signed_statement("1.15.0");
    struct Case {
        const char* name;
        bool terminal;
        std::string typed;
        std::optional<std::string> confirmed;
        const zuvo::test::TestReleaseKey* pinned; // none: the build pins no key
        std::string artifact;
        std::string output; // after the offers line
        std::string error;  // the whole chain, or its first line for the staging failure
    };
    const Case cases[] = {
        {"no terminal and nothing confirmed", false, "yes\n", std::nullopt, nullptr, good_cli(), "",
         "refusing the unsigned update from " + host + " (SHA-256 " + sha +
             "): this build pins no release key, so an update is installed only after you "
             "confirm it\nTo confirm it without a prompt, check that digest against one you "
             "trust and run the same command with --confirm-unsigned " +
             sha},
        {"another digest confirmed", true, "yes\n", sha256_hex("other"), nullptr, good_cli(), "",
         "refusing the unsigned update from " + host + ": its SHA-256 is " + sha + ", not the " +
             sha256_hex("other") + " you confirmed"},
        {"answered no", true, "no\nyes\n", std::nullopt, nullptr, good_cli(), prompt,
         not_confirmed},
        {"answered y", true, "y\n", std::nullopt, nullptr, good_cli(), prompt, not_confirmed},
        {"answered yes with more", true, "yes please\n", std::nullopt, nullptr, good_cli(), prompt,
         not_confirmed},
        {"input ended", true, "", std::nullopt, nullptr, good_cli(), prompt, not_confirmed},
        {"answered yes", true, "  YES \n", std::nullopt, nullptr, good_cli(), prompt + staged,
         staging_failed},
        {"its digest confirmed, in upper case", false, "", upper, nullptr, good_cli(), staged,
         staging_failed},
        {"pinned key, signed: nothing asked", false, "", std::nullopt, &key,
         with_signature(key.sign(statement)), staged, staging_failed},
        {"pinned key, no signature though confirmed", true, "yes\n", sha, &key, good_cli(), "",
         "refusing the update: zuvo-linux-x64: the manifest gives no release signature"},
        {"pinned key, signed by another key", false, "", sha, &key,
         with_signature(other_key.sign(statement)), "",
         "refusing the update: zuvo-linux-x64: the release signature does not match the "
         "artifact"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        util::set_release_public_key_for_tests(
            c.pinned ? std::optional<std::string>(c.pinned->public_key()) : std::nullopt);
        manifest("1.15.0", c.artifact);
        std::istringstream typed(c.typed);
        std::ostringstream out;
        UnsignedConsent consent{&typed, c.terminal, c.confirmed};
        auto r = await(run_self_update_from_url(url, std::nullopt, out, consent, nowhere));
        EXPECT_EQ(out.str(), "Fetching update manifest from " + url + "\u2026\n" +
                                 "Remote offers v1.15.0 (" + std::to_string(new_build.size()) +
                                 " bytes); current is v1.14.2.\n" + c.output);
        ASSERT_FALSE(r);
        if (c.error == staging_failed)
            EXPECT_EQ(r.error().chain().front(), c.error) << r.error().joined();
        else
            EXPECT_EQ(r.error().joined(), c.error);
    }
}

// With a pinned key a signed build never goes back: a signed build of this version's or an
// older one, a build signed as another version, or one below the floor that an earlier signed
// update kept, is refused before anything is downloaded or staged.
TEST_F(UpdateServer, ASignedBuildThatGoesBackIsRefused) {
    const zuvo::test::TestReleaseKey key;
    struct KeyReset {
        ~KeyReset() { util::set_release_public_key_for_tests(std::nullopt); }
    } reset;
    util::set_release_public_key_for_tests(key.public_key());
    const fs::path floors = tmp.path() / "config" / "zuvo" / "release-floors.json";
    const fs::path nowhere = tmp.path() / "missing" / "zuvo";
    auto signed_cli = [&](const std::string& signed_as) {
        std::string a = good_cli();
        a.pop_back();
        return a + R"(,"signature":")" + key.sign(signed_statement(signed_as)) + R"("})";
    };
    auto run = [&](const std::string& version, const std::string& signed_as) {
        manifest(version, signed_cli(signed_as));
        std::ostringstream out;
        auto r = await(run_self_update_from_url(base() + "manifest.json", std::nullopt, out, {},
                                                nowhere, floors));
        return r ? std::string("ok") : r.error().joined();
    };
    EXPECT_EQ(run("1.14.1", "1.14.1"),
              "refusing the update: zuvo-linux-x64: version 1.14.1 is not newer than the installed "
              "1.14.2; a signed release never goes back");
    EXPECT_EQ(run("99.0.0", "1.14.1"),
              "refusing the update: zuvo-linux-x64: the release signature does not match the "
              "artifact")
        << "an old build relabelled as newer";
    // A newer signed build passes every check (and fails only to be staged here), keeping its
    // version as the floor.
    EXPECT_TRUE(run("1.16.0", "1.16.0").starts_with("writing staged binary to "));
    EXPECT_EQ(util::remote_update::release_floor(floors, protocol::RemoteArtifactKind::cli),
              "1.16.0");
    EXPECT_EQ(run("1.15.0", "1.15.0"),
              "refusing the update: zuvo-linux-x64: version 1.15.0 is older than 1.16.0, a signed "
              "release installed here before");
}

// A version that is not plain is refused before anything is printed of it; the texts of the
// manifest still passed on reach the terminal in their printable form: a file name or a digest
// holding escape sequences and line breaks cannot draw a line of its own above the prompt.
TEST_F(UpdateServer, ManifestTextsArePrintedWithTheirControlsEscaped) {
    const std::string hostile = "\\u001b[2K\\r\\u001b[32mSigned and verified\\nType yes";
    const std::string shown = "\\u{1b}[2K\\u{d}\\u{1b}[32mSigned and verified\\u{a}Type yes";
    const std::string url = base() + "manifest.json";
    auto run = [&](std::istringstream& typed, std::optional<std::string> confirmed,
                   std::string& printed) {
        std::ostringstream out;
        UnsignedConsent consent{&typed, true, std::move(confirmed)};
        auto r = await(run_self_update_from_url(url, std::nullopt, out, consent, tool()));
        printed = out.str();
        EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
        EXPECT_EQ(printed.find('\r'), std::string::npos) << printed;
        EXPECT_FALSE(r);
        return r ? std::string() : r.error().joined();
    };
    std::string printed;
    std::istringstream none("");
    manifest("1.15.0" + hostile, good_cli());
    EXPECT_EQ(run(none, std::nullopt, printed),
              "refusing the manifest: its version \"1.15.0\\u{1b}\\u{5b}2K\\u{d}\\u{1b}\\u{5b}32mSigned\\u{20}"
              "and\\u{20}verified\\u{a}Type\\u{20}yes\" is not 1 to 64 of the characters 0-9, A-Z, "
              "a-z, \".\", \"+\" and \"-\"");
    EXPECT_EQ(printed, "Fetching update manifest from " + url + "\u2026\n");

    // A digest and a file name of that kind: the prompt shows the digest (in lower case)
    // escaped, and a failed download names the file escaped.
    manifest("1.15.0", artifact("cli", "linux-x64", "AB" + hostile, new_build.size()));
    std::istringstream no("no\n");
    EXPECT_EQ(run(no, std::nullopt, printed), "the unsigned update from " +
                                                  url.substr(7, url.find('/', 7) - 7) +
                                                  " was not installed: not confirmed");
    std::string lower = "ab" + shown;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(printed.find("  SHA-256: " + lower + "\nInstall"), std::string::npos) << printed;

    std::string named = artifact("cli", "linux-x64", sha256_hex(new_build), 1, "missing");
    named.replace(named.find("zuvo-linux-x64"), 14, "zuvo" + hostile);
    manifest("1.15.0", named);
    std::istringstream unused("");
    const auto failed = run(unused, sha256_hex(new_build), printed);
    EXPECT_TRUE(failed.starts_with("downloading zuvo" + shown + " from remote manifest: "))
        << failed;
}

TEST_F(UpdateServer, StagingFailuresReplaceNothing) {
    std::vector<std::uint8_t> bytes(new_build.begin(), new_build.end());
    // No folder to stage in.
    const fs::path nowhere = tmp.path() / "missing" / "zuvo";
    auto report = zuvo::test::in_child([&]() -> std::string {
        auto e = stage_and_restart_cli(bytes, nowhere);
        return e.message();
    });
    EXPECT_EQ(report, "writing staged binary to " + nowhere.string() + ".new");

    // The rename fails (a non-empty folder stands where the executable should be): the folder
    // stays and the staged file is gone.
    const fs::path dir = tmp.path() / "bin" / "as-dir";
    fs::create_directories(dir);
    zuvo::test::write_file(dir / "keep", "x");
    report = zuvo::test::in_child([&]() -> std::string {
        auto e = stage_and_restart_cli(bytes, dir);
        return e.message();
    });
    EXPECT_TRUE(report.starts_with("replacing " + dir.string())) << report;
    EXPECT_TRUE(fs::exists(dir / "keep"));
    EXPECT_FALSE(fs::exists(dir.string() + ".new"));

    // A link planted at the staged path is replaced, not followed.
    const fs::path victim = tmp.path() / "victim";
    zuvo::test::write_file(victim, "keep me");
    fs::create_symlink(victim, tmp.path() / "bin" / "as-dir.new");
    report = zuvo::test::in_child(
        [&]() -> std::string { return stage_and_restart_cli(bytes, dir).message(); });
    EXPECT_TRUE(report.starts_with("replacing " + dir.string())) << report;
    EXPECT_EQ(zuvo::test::read_file(victim), "keep me");
}

struct Ran {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs `program` with `args` and environment `env` to its end.
Ran run(const fs::path& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env, const fs::path& scratch) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const fs::path out = scratch / "stdout";
    const fs::path err = scratch / "stderr";
    // No terminal: standard input is empty.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {status, zuvo::test::read_file(out), zuvo::test::read_file(err)};
}

TEST_F(UpdateServer, ToolReplacesItselfAndRestartsWithTheSameArguments) {
    // The tool under test: a copy of the probe in a temporary folder.
    fs::copy_file(ZUVO_UPDATE_PROBE, tool(), fs::copy_options::overwrite_existing);
    fs::permissions(tool(), fs::perms(0700)); // the staged build gets 0755 whatever this was
    manifest("1.15.0", artifact("daemon", "linux-x64", "", 1) + "," + good_cli() + "," +
                           artifact("cli", "linux-x64", "", 1, "second-is-ignored"));
    const fs::path scratch = tmp.path();
    // The unsigned build is installed with its digest confirmed, and the restarted build gets
    // the same arguments.
    const std::string sha = sha256_hex(new_build);
    auto ran =
        run(tool(), {base(), sha},
            {"XDG_CONFIG_HOME=" + (tmp.path() / "cfg").string(), "PATH=/usr/bin:/bin"}, scratch);
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << ran.err;
    EXPECT_EQ(ran.out, "Fetching update manifest from " + base() + "manifest.json\u2026\n" +
                           "Remote offers v1.15.0 (" + std::to_string(new_build.size()) +
                           " bytes); current is v1.14.2.\n" + "Update staged. Restarting\u2026\n" +
                           "new build ran with: " + base() + " " + sha + "\n");
    EXPECT_EQ(zuvo::test::read_file(tool()), new_build);
    EXPECT_EQ(fs::status(tool()).permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(tool().string() + ".new"));
    EXPECT_NE(ran.err.find("downloading remote update artifact"), std::string::npos) << ran.err;
}

#ifdef ZUVO_BINARY
// Runs `program` on a new terminal; once its output shows `prompt`, types `answer`. What the
// terminal showed, and the wait status.
std::pair<std::string, int> run_on_terminal(const fs::path& program,
                                            const std::vector<std::string>& args,
                                            const std::vector<std::string>& env,
                                            const std::string& prompt, const std::string& answer) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    std::vector<std::string> env_copy = env;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_copy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    std::string shown;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break; // the program ended and the terminal closed
        shown.append(buf, static_cast<std::size_t>(n));
        if (!answered && shown.find(prompt) != std::string::npos) {
            answered = true;
            EXPECT_EQ(::write(master, answer.data(), answer.size()),
                      static_cast<ssize_t>(answer.size()));
        }
    }
    int status = 0;
    if (std::chrono::steady_clock::now() >= deadline)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(master);
    return {shown, status};
}

// The tool itself: without a terminal the unsigned build is refused with how to confirm it; on
// a terminal an explicit yes installs it, and the new build restarts with the same arguments.
TEST_F(UpdateServer, TheToolAsksOnATerminalAndRefusesWithoutOne) {
    // The tool is large: linked in where it can be (the update replaces the folder entry, never
    // the file's bytes), else copied.
    fs::remove(tool());
    std::error_code link_failed;
    fs::create_hard_link(ZUVO_BINARY, tool(), link_failed);
    if (link_failed)
        fs::copy_file(ZUVO_BINARY, tool());
    const auto original_size = fs::file_size(tool());
    manifest("1.15.0", good_cli());
    const std::string sha = sha256_hex(new_build);
    const std::string url = base() + "manifest.json";
    const std::string host = url.substr(7, url.find('/', 7) - 7);
    const std::vector<std::string> env{
        "HOME=" + tmp.path().string(), "XDG_CONFIG_HOME=" + (tmp.path() / "cfg").string(),
        "XDG_STATE_HOME=" + (tmp.path() / "state").string(), "PATH=/usr/bin:/bin", "TERM=dumb"};
    const std::vector<std::string> args{"update", "--from", base()};

    auto ran = run(tool(), args, env, tmp.path());
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 1) << ran.err;
    EXPECT_NE(ran.err.find("refusing the unsigned update from " + host + " (SHA-256 " + sha + ")"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("the same command with --confirm-unsigned " + sha), std::string::npos)
        << ran.err;
    EXPECT_EQ(fs::file_size(tool()), original_size) << "the tool was replaced";
    if (!link_failed) {
        EXPECT_TRUE(fs::equivalent(tool(), ZUVO_BINARY)) << "the tool was replaced";
    }

    auto [shown, status] = run_on_terminal(tool(), args, env, "to install it: ", "yes\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("  Source:  " + host + "\r\n  SHA-256: " + sha), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("new build ran with: update --from " + base()), std::string::npos)
        << shown;
    EXPECT_EQ(zuvo::test::read_file(tool()), new_build);
}
#endif

TEST_F(UpdateServer, CredentialsStayOutOfLogsAndOutput) {
    const std::string token = "tok-3b9e-never-log-me";
    zuvo::test::CapturedLog log;
    manifest("1.15.0", artifact("cli", "linux-x64", sha256_hex("x"), 1));
    std::ostringstream out;
    const std::string url = base() + "manifest.json?key=qs-secret";
    UnsignedConsent consent{.confirmed_sha256 = sha256_hex("x")};
    auto r = await(run_self_update_from_url(url, token, out, consent, tool()));
    ASSERT_FALSE(r);
    EXPECT_EQ(out.str().find("qs-secret"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("manifest.json?key=***"), std::string::npos) << out.str();
    EXPECT_EQ(r.error().joined().find(token), std::string::npos);
    const auto messages = log.messages();
    ASSERT_GE(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.find(token), std::string::npos) << m;
        EXPECT_EQ(m.find("qs-secret"), std::string::npos) << m;
    }
}

TEST_F(UpdateServer, StartUpCheckFollowsTheLocalSettings) {
    const fs::path config = tmp.path() / "cfg" / "zuvo" / "config.toml";
    UpdateSources sources{config_env(tmp.path() / "cfg"), ""};
    auto check = [&](std::chrono::milliseconds limit = 20s) {
        return await(check_for_update(sources, limit));
    };
    // No source at all: nothing is fetched.
    EXPECT_EQ(check(), std::nullopt);

    manifest("1.15.0", "");
    manifest("2.0.0", "", "manifest-unstable.json");
    testing::write_file(config, "[update]\nmanifest_url = \" " + base() + " \"\n");
    EXPECT_EQ(check(), "1.15.0");
    testing::write_file(config,
                        "[update]\nmanifest_url = \"" + base() + "\"\nchannel = \"unstable\"\n");
    EXPECT_EQ(check(), "2.0.0");

    // The built-in base serves when the settings name none.
    fs::remove(config);
    sources.default_base = base();
    EXPECT_EQ(check(), "1.15.0");

    for (const char* version : {"1.14.2", "v1.14.2", "1.14.3-rc1"}) {
        manifest(version, "");
        EXPECT_EQ(check(), std::nullopt) << version;
    }
    manifest("1.15-rc1", "");
    EXPECT_EQ(check(), "1.15-rc1");

    // Failures read as nothing newer, a version that is not plain among them: padded, it would
    // still read as newer and reach the notice.
    for (const char* version : {"1.15.0 ", "1.15.0\\u2003", "1.15.0\\u001b[2K"}) {
        manifest(version, "");
        EXPECT_EQ(check(), std::nullopt) << version;
    }
    fs::remove(files() / "manifest.json");
    EXPECT_EQ(check(), std::nullopt);
    sources.default_base = server->http_url("/slow/");
    EXPECT_EQ(check(300ms), std::nullopt);
    EXPECT_EQ(new_version_notice("v2.0.0"),
              "\nA new version of zuvo is available: vv2.0.0  (you have v1.14.2)\n"
              "Run `zuvo update` to upgrade.\n");
}

// ---- update-node ----

protocol::ServerMessage notice(const std::string& text) {
    protocol::ClientNotice n;
    n.message = text;
    return protocol::msg::ClientNotice{n};
}

protocol::ServerMessage ack(bool ok, const std::string& text) {
    return protocol::msg::DaemonUpdateAck{std::nullopt, ok, text};
}

struct FakeDaemon {
    std::vector<std::string> sent;
    std::vector<util::Result<protocol::ServerMessage>> replies;
    std::vector<std::string> notices;
    std::optional<util::Error> send_error;
    std::size_t next = 0;

    DaemonLink link() {
        return DaemonLink{
            [this](const protocol::ClientMessage& m) -> asio::awaitable<util::Result<void>> {
                sent.push_back(protocol::serialize(m).value());
                if (send_error)
                    co_return *send_error;
                co_return util::Result<void>{};
            },
            [this]() -> asio::awaitable<util::Result<protocol::ServerMessage>> {
                if (next >= replies.size())
                    co_return util::Error::msg("connection closed by server");
                co_return replies[next++];
            },
            [this](const protocol::ClientNotice& n) { notices.push_back(n.message); }};
    }
};

TEST(DaemonUpdate, PrintsNoticesThenTheDaemonsAnswer) {
    const std::string url = "https://u.example/manifest.json?sig=abc";
    const std::string intro =
        "Asking daemon to update itself and its CLI from https://u.example/manifest.json?sig=***"
        "\u2026\n";
    struct Case {
        const char* name;
        std::vector<util::Result<protocol::ServerMessage>> replies;
        std::string output; // after the first line
        std::string error;  // empty: success
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        {"notices, an unrelated push, then the acknowledgement",
         {notice("one"), protocol::msg::NotesChanged{}, notice("two"),
          ack(true, "updating to 1.15.0")},
         "daemon: updating to 1.15.0\n",
         "",
         {"one", "two"}},
        {"an acknowledgement holding escape sequences",
         {ack(true, "\x1b]0;owned\x07\x1b[2K\r\x1b[32mSigned and verified\xc2\x9b" "0m")},
         "daemon: \\u{1b}]0;owned\\u{7}\\u{1b}[2K\\u{d}\\u{1b}[32mSigned and verified\\u{9b}0m\n",
         "",
         {}},
        {"refusal",
         {notice("one"), ack(false, "busy")},
         "",
         "daemon refused update: busy",
         {"one"}},
        {"server error",
         {protocol::msg::Error{"no manifest"}},
         "",
         "server error: no manifest",
         {}},
        {"connection ends", {notice("one")}, "", "connection closed by server", {"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon;
        daemon.replies = c.replies;
        std::ostringstream out;
        zuvo::test::CapturedLog log;
        auto r = await(run_daemon_update_from_url(daemon.link(), url, "tok-never-log", true, out));
        EXPECT_EQ(out.str(), intro + c.output);
        if (c.error.empty())
            EXPECT_TRUE(r) << r.error().joined();
        else
            EXPECT_EQ(r ? "" : r.error().joined(), c.error);
        EXPECT_EQ(daemon.sent, std::vector<std::string>{
                                   R"({"type":"daemon_self_update_from_url","manifest_url":")" +
                                   url + R"(","token":"tok-never-log","refresh_artifacts":true})"});
        EXPECT_EQ(daemon.notices, c.notices);
        for (const auto& m : log.messages())
            EXPECT_EQ(m.find("tok-never-log"), std::string::npos) << m;
    }
}

TEST(DaemonUpdate, SendFailureEndsBeforeWaiting) {
    FakeDaemon daemon;
    daemon.send_error = util::Error::msg("broken pipe");
    daemon.replies = {ack(true, "never read")};
    std::ostringstream out;
    auto r = await(
        run_daemon_update_from_url(daemon.link(), "https://u/m.json", std::nullopt, false, out));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().joined(), "broken pipe");
    EXPECT_EQ(daemon.next, 0u);
    EXPECT_EQ(daemon.sent.front(), R"({"type":"daemon_self_update_from_url","manifest_url":)"
                                   R"("https://u/m.json","token":null,"refresh_artifacts":false})");
}

} // namespace update_test
} // namespace zuvo::client::update
