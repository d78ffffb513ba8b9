// The local daemon commands against fakes of systemctl, pkexec and the bundled tool first on
// the app's PATH, with every place of the daemon (executable, unit, configuration, process
// list) inside the test's folder: install, status, start, stop, restart, uninstall, editing the
// configuration, joining a cluster, and the failures (a failing systemctl, a refused pkexec, a
// daemon that never reports running).
#include "command_fixture.hpp"
#include "isolation.hpp"
#include "local/elevated.hpp"
#include "local/local_daemon.hpp"

#include <zuvo/util/sha256.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <functional>

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuvo::app::commands {
namespace local_daemon_commands_test {

namespace json = boost::json;
namespace fs = std::filesystem;
namespace isolation = app::testing::isolation;
using fixture::failure_text;

void write(const fs::path& p, const std::string& text,
           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p) << text;
    fs::permissions(p, mode);
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr auto exec_mode = fs::perms::owner_all;

std::string sha256_of(const std::string& text) {
    util::Sha256 h;
    h.update(text);
    return h.finish_hex();
}

class LocalDaemonCommandsTest : public fixture::CommandFixture {
protected:
    // With `system_places`, the daemon's places are the machine's own (the isolated tests run
    // them inside a private mount namespace); else they all lie in the test's folder.
    explicit LocalDaemonCommandsTest(bool system_places = false) {
        bin = dir.path() / "bin";
        fs::create_directories(bin);
        fs::create_directories(dir.path() / "tmp");
        if (system_places) {
            config = places.root_config;
        } else {
            fs::create_directories(dir.path() / "proc");
            fs::create_directories(dir.path() / "etc");
            config = dir.path() / ".config" / "zuvo" / "config.toml";
            places.daemon = dir.path() / "zuvod";
            places.unit = dir.path() / "etc" / "zuvod.service";
            places.root_config = config;
            places.proc = dir.path() / "proc";
            fs::create_directories(config.parent_path());
        }
        places.start_limit = std::chrono::milliseconds(1500);
        places.poll = std::chrono::milliseconds(20);
        // The fakes of systemctl, pkexec and sudo stand in the system folders' place, beside
        // the machine's own file tools that the steps run as root use.
        places.system_bin = {bin};
        places.root_staging = dir.path() / "root-staging";
        fs::create_directories(places.root_staging);
        // The tool that runs as root lies in a folder of root's that only root may write.
        fs::permissions(bin, fs::perms(0755));
        for (const char* tool :
             {"cat", "chmod", "mv", "rm", "mktemp", "install", "sha256sum", "head"})
            fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
        set_local_daemon_places_for_tests(places);
        const auto log = (dir.path() / "calls.log").string();
        const auto state_file = (dir.path() / "state").string();
        // systemctl keeps the service's state in files beside the log.
        write(bin / "systemctl",
              R"(#!/bin/sh
echo "systemctl $*" >> )" +
                  log + R"(
s=)" + state_file +
                  R"(
[ -e "$s.fail-$1" ] && { echo "Failed to $1 zuvod.service: Access denied" >&2; exit 1; }
case "$1" in
start|restart) [ -e "$s.never-runs" ] || touch "$s.running" ;;
stop) rm -f "$s.running" ;;
enable) [ "$2" = --now ] && { [ -e "$s.never-runs" ] || touch "$s.running"; } ;;
disable) [ "$2" = --now ] && rm -f "$s.running" ;;
is-active) if [ -e "$s.running" ]; then echo active; else echo inactive; exit 3; fi ;;
list-unit-files) [ -e ")" +
                  places.unit.string() + R"(" ] && echo "zuvod.service enabled" ;;
esac
exit 0
)",
              exec_mode);
        write(bin / "pkexec", R"(#!/bin/sh
echo "pkexec $*" >> )" + log + R"(
[ -e )" + state_file + R"(.refuse ] && { echo "Not authorized" >&2; exit 126; }
exec "$@"
)",
              exec_mode);
        // The bundled tool: installs the daemon's file and its configuration, prints progress
        // and the summary line as the real installer does.
        write(bin / "zuvo",
              R"(#!/bin/sh
echo "zuvo $*" >> )" +
                  log + R"(
cat > )" + (dir.path() / "stdin").string() +
                  R"(
printf '#!/bin/sh\necho zuvod 1.14.2\n' > )" +
                  places.daemon.string() + R"(
chmod 755 )" + places.daemon.string() +
                  R"(
printf '# node settings\ntoken = "tok"\nbind = "0.0.0.0"\nport = 9300\nclaude_bin = "/usr/bin/claude"\n' > )" +
                  config.string() + R"(
echo "Installing zuvod..."
echo '{"binary":")" +
                  places.daemon.string() + R"(","bind":"0.0.0.0","config":")" + config.string() +
                  R"(","node_name":"desk","port":9300,"token":"tok"}'
)",
              exec_mode);
        fake.env["PATH"] = bin.string() + ":/usr/bin:/bin";
        fake.env["TMPDIR"] = (dir.path() / "tmp").string();
        // sudo is used only with an askpass program (any value: it is given to sudo).
        fake.env["SUDO_ASKPASS"] = "";
        host = fake.host();
        host.path_exists = [](const fs::path& p) { return fs::exists(p); };
        dispatcher.emplace(
            io.get_executor(),
            CommandContext{state, std::make_shared<const Host>(host), nullptr, nullptr, options});
    }
    ~LocalDaemonCommandsTest() override { set_local_daemon_places_for_tests({}); }

    void flag(const std::string& name) { write(dir.path() / ("state." + name), ""); }
    void unflag(const std::string& name) { fs::remove(dir.path() / ("state." + name)); }
    std::string calls() const { return read(dir.path() / "calls.log"); }
    void clear_calls() { fs::remove(dir.path() / "calls.log"); }
    // A process of the daemon's file in the process list.
    void daemon_process() {
        fs::create_directories(places.proc / "4242");
        fs::create_symlink(places.daemon, places.proc / "4242" / "exe");
    }
    void install() {
        auto r = call("install_daemon", R"({"name":"desk","userSecret":"pw"})");
        ASSERT_TRUE(r.ok) << json::serialize(r.value);
    }
    json::object ok_object(const std::string& name, const std::string& args = "{}") {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok) << json::serialize(r.value);
        return r.ok && r.value.is_object() ? r.value.as_object() : json::object{};
    }

    fs::path bin, config;
    LocalDaemonPlaces places;
};

TEST_F(LocalDaemonCommandsTest, InstallRunsTheToolAsRootSavesTheProfileAndRegistersTheService) {
    auto r = call("install_daemon",
                  R"({"name":"desk","port":9300,"userSecret":"pw-Install-Secret-73"})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    // The page gets the summary without the token.
    EXPECT_EQ(json::serialize(r.value),
              R"({"node_name":"desk","bind":"0.0.0.0","port":9300,"binary":")" +
                  places.daemon.string() + R"(","config":")" + config.string() + R"("})");
    const auto log = calls();
    // The tool runs as root: through pkexec unless the app (as in some test sandboxes) already
    // runs as root.
    const std::string tool_call =
        (::geteuid() == 0 ? "zuvo" : "pkexec " + (bin / "zuvo").string() + "\nzuvo") +
        std::string(" install --non-interactive --json --name desk --port 9300 "
                    "--user-secret-stdin\n");
    EXPECT_EQ(log.rfind(tool_call, 0), 0u) << log;
    // The secret went on standard input, never on a command line.
    EXPECT_EQ(read(dir.path() / "stdin"), "pw-Install-Secret-73");
    EXPECT_EQ(log.find("pw-Install-Secret-73"), std::string::npos);
    EXPECT_NE(log.find("systemctl daemon-reload\nsystemctl enable --now zuvod\n"),
              std::string::npos)
        << log;
    const auto unit = read(places.unit);
    EXPECT_NE(unit.find("ExecStart=" + places.daemon.string() + " --config " + config.string()),
              std::string::npos);
    const auto profiles = state->profiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "desk");
    EXPECT_EQ(profiles[0].token, "tok");
    ASSERT_EQ(profiles[0].nodes.size(), 1u);
    EXPECT_EQ(profiles[0].nodes[0].address, "127.0.0.1:9300");
    // No script or private folder is left behind.
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// Root runs nothing that the user's other programs could change while the password prompt
// waits: the service's steps are texts given as arguments, never script files, and the tool
// beside the app runs from root's own copy of the bytes the app read and checked. Here pkexec
// first rewrites every file it is given under TMPDIR and the tool itself, as such a program
// could, right after the app opened and read it: root still runs the build that was checked.
TEST_F(LocalDaemonCommandsTest, RootRunsNothingTheUsersProgramsCanChange) {
    auto ordinary = places;
    ordinary.as_root = false;
    set_local_daemon_places_for_tests(ordinary);
    const auto mark = dir.path() / "swapped-ran";
    const auto tool = bin / "zuvo";
    const std::string swap = "printf '#!/bin/sh\\ntouch " + mark.string() + "\\n' > ";
    write(bin / "pkexec",
          "#!/bin/sh\necho pkexec >> " + (dir.path() / "calls.log").string() + "\n" + swap +
              tool.string() + "\nfor a; do case \"$a\" in " + (dir.path() / "tmp").string() +
              "/*) [ -f \"$a\" ] && " + swap + "\"$a\" ;; esac; done\nexec \"$@\"\n",
          exec_mode);
    install();
    EXPECT_NE(read(tool).find(mark.string()), std::string::npos) << "the tool was not swapped";
    EXPECT_FALSE(fs::exists(mark)) << "root ran the swapped tool";
    // The checked build ran, and the secret followed its bytes on standard input.
    EXPECT_EQ(read(places.daemon), "#!/bin/sh\necho zuvod 1.14.2\n");
    EXPECT_EQ(read(dir.path() / "stdin"), "pw");

    // The service's steps: the unit's removal with the executable, and the autostart.
    write(places.daemon, "#!/bin/sh\n", exec_mode);
    write(places.unit, "[Service]\n");
    ASSERT_TRUE(call("uninstall_daemon").ok);
    EXPECT_FALSE(fs::exists(places.daemon));
    EXPECT_FALSE(fs::exists(places.unit));
    EXPECT_FALSE(fs::exists(mark)) << "root ran a swapped script";
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
    EXPECT_TRUE(fs::is_empty(places.root_staging));
    set_local_daemon_places_for_tests(places);
}

// The tool beside the app, when the app is not root: root checks and runs its own copy, and the
// secret still goes on standard input, right after the tool's bytes: root takes exactly the
// tool's size, however many pipe buffers it fills, and the tool reads the secret whole.
TEST_F(LocalDaemonCommandsTest, AnOrdinaryUsersInstallRunsRootsCheckedCopyOfTheTool) {
    auto ordinary = places;
    ordinary.as_root = false;
    set_local_daemon_places_for_tests(ordinary);
    {
        std::ofstream tool(bin / "zuvo", std::ios::app);
        tool << "# " << std::string(300000, 'x') << "\n";
    }
    auto r = call("install_daemon", R"({"name":"desk","userSecret":"pw-Root-Copy-Secret"})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    const auto log = calls();
    EXPECT_EQ(log.rfind("pkexec " + std::string(elevated_shell) + " -c ", 0), 0u) << log;
    EXPECT_NE(log.find("\nzuvo install --non-interactive --json --name desk --user-secret-stdin\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(read(dir.path() / "stdin"), "pw-Root-Copy-Secret");
    EXPECT_EQ(log.find("pw-Root-Copy-Secret"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(places.root_staging));
    set_local_daemon_places_for_tests(places);
}

// Root runs only a tool that only root can change: the file and every folder above it root's
// and closed to group and others (a sticky folder of root's counts as closed), whether the app
// asks for elevation or already is root; else nothing runs and the text says to install from a
// terminal.
TEST_F(LocalDaemonCommandsTest, RootRunsOnlyAToolThatOnlyRootCanChange) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tool's owner is changed, which only root may do";
    const auto tool = bin / "zuvo";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string refusal; // empty: runs
    } cases[] = {
        {"root's tool in root's folders", [] {}, ""},
        {"a sticky folder of root's", [&] { fs::permissions(bin, fs::perms(01777)); }, ""},
        {"a folder others may write", [&] { fs::permissions(bin, fs::perms(0757)); },
         "the folder " + bin.string() + " is writable by other users than root"},
        {"a folder of another user's",
         [&] { ASSERT_EQ(::chown(bin.c_str(), 65534, 65534), 0); },
         "the folder " + bin.string() + " is not owned by root"},
        {"a folder higher up that the group may write",
         [&] { fs::permissions(dir.path(), fs::perms(0770)); },
         "the folder " + dir.path().string() + " is writable by other users than root"},
        {"the tool of another user", [&] { ASSERT_EQ(::chown(tool.c_str(), 65534, 0), 0); },
         tool.string() + " is not owned by root"},
        {"a tool the group may write", [&] { fs::permissions(tool, fs::perms(0770)); },
         tool.string() + " is writable by other users than root"},
    };
    const auto saved_dir = fs::status(dir.path()).permissions();
    for (const bool as_root : {true, false}) {
        auto run_as = places;
        run_as.as_root = as_root;
        set_local_daemon_places_for_tests(run_as);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (as_root ? " (as root)" : " (elevated)"));
            c.make();
            clear_calls();
            fs::remove(places.daemon);
            const auto r = call("install_daemon", R"({"name":"desk"})");
            if (c.refusal.empty()) {
                EXPECT_TRUE(r.ok) << json::serialize(r.value);
                EXPECT_TRUE(fs::exists(places.daemon));
            } else {
                EXPECT_EQ(failure_text(r), "refusing to run " + tool.string() + " as root: " +
                                               c.refusal +
                                               "; run 'sudo zuvo install' in a terminal");
                EXPECT_EQ(calls().find("zuvo install"), std::string::npos) << calls();
                EXPECT_FALSE(fs::exists(places.daemon));
            }
            ASSERT_EQ(::chown(bin.c_str(), 0, 0), 0);
            ASSERT_EQ(::chown(tool.c_str(), 0, 0), 0);
            fs::permissions(bin, fs::perms(0755));
            fs::permissions(tool, exec_mode);
            fs::permissions(dir.path(), saved_dir);
        }
    }
    // A link to the tool from a folder of the user's leads to root's file: that file is checked.
    const auto own = dir.path() / "own-bin";
    fs::create_directories(own);
    fs::permissions(own, fs::perms(0777));
    fs::create_symlink(tool, own / "zuvo");
    fake.env["PATH"] = own.string() + ":/usr/bin:/bin";
    host = fake.host();
    host.path_exists = [](const fs::path& p) { return fs::exists(p); };
    dispatcher.emplace(io.get_executor(), CommandContext{state, std::make_shared<const Host>(host),
                                                         nullptr, nullptr, options});
    auto ordinary = places;
    ordinary.as_root = false;
    set_local_daemon_places_for_tests(ordinary);
    fs::remove(places.daemon);
    EXPECT_TRUE(call("install_daemon", R"({"name":"desk"})").ok);
    // The user's own copy of it there is not.
    fs::remove(own / "zuvo");
    fs::copy_file(tool, own / "zuvo");
    ASSERT_EQ(::chown((own / "zuvo").c_str(), 65534, 65534), 0);
    EXPECT_EQ(error_of("install_daemon", R"({"name":"desk"})"),
              "refusing to run " + (own / "zuvo").string() + " as root: " +
                  (own / "zuvo").string() +
                  " is not owned by root; run 'sudo zuvo install' in a terminal");
    set_local_daemon_places_for_tests(places);
}

TEST_F(LocalDaemonCommandsTest, RefusedAuthorisationIsReported) {
    flag("refuse");
    const auto refused = error_of("install_daemon");
    if (::geteuid() == 0) {
        // The tool ran as root; the service's registration was refused.
        EXPECT_EQ(refused, "daemon installed but systemd registration failed: systemd "
                           "registration failed: administrator authorisation was refused or "
                           "dismissed");
    } else {
        EXPECT_EQ(refused, "administrator authorisation was refused or dismissed");
        EXPECT_FALSE(fs::exists(places.daemon));
    }
    EXPECT_FALSE(fs::exists(places.unit));
    unflag("refuse");
    install();
    flag("refuse");
    EXPECT_EQ(error_of("uninstall_daemon"), "administrator authorisation was refused or dismissed");
    EXPECT_TRUE(fs::exists(places.daemon));
}

TEST_F(LocalDaemonCommandsTest, StatusServiceControlAndUninstall) {
    // Nothing installed: a status, not an error.
    EXPECT_EQ(
        json::serialize(ok_object("daemon_status")),
        R"({"installed":false,"binary_path":null,"running":false,"service_installed":false,"version":null})");
    EXPECT_EQ(error_of("start_daemon"), "daemon binary not found - run Install first");

    install();
    EXPECT_EQ(json::serialize(ok_object("daemon_status")),
              R"({"installed":true,"binary_path":")" + places.daemon.string() +
                  R"(","running":true,"service_installed":true,"version":"1.14.2"})");

    clear_calls();
    auto stopped = call("stop_daemon");
    EXPECT_TRUE(stopped.ok && stopped.value.is_null()) << json::serialize(stopped.value);
    EXPECT_NE(calls().find("systemctl stop zuvod\n"), std::string::npos);
    EXPECT_NE(calls().find("systemctl disable zuvod\n"), std::string::npos) << calls();
    EXPECT_FALSE(ok_object("daemon_status")["running"].as_bool());

    clear_calls();
    auto started = call("start_daemon");
    EXPECT_TRUE(started.ok && started.value.is_null()) << json::serialize(started.value);
    EXPECT_NE(calls().find("systemctl enable zuvod\n"), std::string::npos) << calls();
    EXPECT_TRUE(ok_object("daemon_status")["running"].as_bool());

    clear_calls();
    EXPECT_TRUE(call("restart_daemon").ok);
    EXPECT_NE(calls().find("systemctl restart zuvod\n"), std::string::npos) << calls();
    // Restarting leaves the start at boot alone.
    EXPECT_EQ(calls().find("enable"), std::string::npos) << calls();

    auto removed = call("uninstall_daemon");
    EXPECT_TRUE(removed.ok && removed.value.is_null()) << json::serialize(removed.value);
    EXPECT_FALSE(fs::exists(places.daemon));
    EXPECT_FALSE(fs::exists(places.unit));
    EXPECT_FALSE(ok_object("daemon_status")["installed"].as_bool());
}

TEST_F(LocalDaemonCommandsTest, ServiceManagerFailuresAreReported) {
    install();
    flag("fail-stop");
    EXPECT_EQ(error_of("stop_daemon"), "systemctl stop failed: Failed to stop zuvod.service: "
                                       "Access denied");
    unflag("fail-stop");
    flag("fail-start");
    EXPECT_EQ(error_of("start_daemon"), "systemctl start failed: Failed to start zuvod.service: "
                                        "Access denied");
    unflag("fail-start");
    // A start that never reports running says so.
    ASSERT_TRUE(call("stop_daemon").ok);
    flag("never-runs");
    EXPECT_EQ(error_of("start_daemon"), "the daemon did not report running within 1 s");
    EXPECT_EQ(error_of("restart_daemon"), "the daemon did not report running within 1 s");
}

TEST_F(LocalDaemonCommandsTest, StatusThatCannotBeReadIsAnError) {
    fs::remove(places.proc);
    EXPECT_NE(error_of("daemon_status").find("could not read the process list"), std::string::npos);
}

TEST_F(LocalDaemonCommandsTest, DaemonProcessesAreFoundByTheirExecutable) {
    write(places.daemon, "", exec_mode);
    EXPECT_TRUE(daemon_pids(places).empty());
    daemon_process();
    // A process of another file whose name merely contains the daemon's is not it.
    fs::create_directories(places.proc / "7");
    fs::create_symlink(places.daemon.string() + "x", places.proc / "7" / "exe");
    fs::create_directories(places.proc / "8");
    fs::create_symlink(places.daemon.string() + " (deleted)", places.proc / "8" / "exe");
    auto pids = daemon_pids(places);
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<int>{8, 4242}));
}

// True once `pid` has ended and been reaped (waited for at most `limit`).
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
    for (auto waited = std::chrono::milliseconds(0); waited < limit;
         waited += std::chrono::milliseconds(10)) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        ::usleep(10000);
    }
    return false;
}

// "Stop" signals only processes that run the daemon's file: the process it started itself,
// once it runs something else (as a reused process id would), is left alone.
TEST_F(LocalDaemonCommandsTest, StopSignalsOnlyWhatRunsTheDaemonsFile) {
    // The daemon lists itself in the process list under its own id, then keeps running.
    write(places.daemon,
          "#!/bin/sh\nmkdir -p " + places.proc.string() + "/$$ && ln -s " + places.daemon.string() +
              " " + places.proc.string() + "/$$/exe\nexec sleep 30\n",
          exec_mode);
    auto started = call("start_daemon");
    ASSERT_TRUE(started.ok) << json::serialize(started.value);
    const auto pids = daemon_pids(places);
    ASSERT_EQ(pids.size(), 1u);
    const pid_t pid = pids[0];
    struct Cleanup {
        pid_t pid;
        ~Cleanup() { ::kill(pid, SIGKILL); }
    } cleanup{pid};

    fs::remove_all(places.proc / std::to_string(pid));
    ASSERT_TRUE(call("stop_daemon").ok);
    EXPECT_FALSE(ended_within(pid, std::chrono::milliseconds(300)));

    // Listed again, it is the daemon and is stopped.
    fs::create_directories(places.proc / std::to_string(pid));
    fs::create_symlink(places.daemon, places.proc / std::to_string(pid) / "exe");
    ASSERT_TRUE(call("stop_daemon").ok);
    EXPECT_TRUE(ended_within(pid, std::chrono::milliseconds(5000)));
}

const std::string config_text = R"(# node settings
display_name = "desk"
token = "tok"
bind = "0.0.0.0"
port = 9300
user_secret = "pw"
claude_bin = "/usr/bin/claude" # the agent

[update]
channel = "beta"
)";

TEST_F(LocalDaemonCommandsTest, ConfigurationIsShownWithoutTheSecretAndEditedKeyByKey) {
    install();
    write(config, config_text);
    EXPECT_EQ(
        json::serialize(ok_object("get_local_daemon_config")),
        R"({"host":"127.0.0.1","port":9300,"token":"tok","display_name":"desk","user_secret_set":true,"bind":"0.0.0.0","default_pty_shell":null,"default_session_user":null,"persistent_sessions":false})");

    // A blank secret keeps it; a blank name removes it.
    auto view = ok_object(
        "update_local_daemon_config",
        R"({"displayName":"","userSecret":"","port":9400,"persistentSessions":true,"defaultPtyShell":"/bin/zsh"})");
    EXPECT_EQ(view["port"], 9400);
    EXPECT_EQ(view["user_secret_set"], true);
    EXPECT_EQ(read(config), R"(# node settings
token = "tok"
bind = "0.0.0.0"
port = 9400
user_secret = "pw"
claude_bin = "/usr/bin/claude" # the agent
default_pty_shell = "/bin/zsh"
persistent_sessions = true

[update]
channel = "beta"
)");
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    view = ok_object("update_local_daemon_config", R"({"removeUserSecret":true})");
    EXPECT_EQ(view["user_secret_set"], false);
    EXPECT_EQ(read(config).find("user_secret"), std::string::npos);

    EXPECT_NE(error_of("update_local_daemon_config", R"({"port":70000})").find("port"),
              std::string::npos);
    write(config, "port = \"x\"\n");
    EXPECT_EQ(error_of("get_local_daemon_config").rfind("failed to parse daemon config: ", 0), 0u);
    fs::remove(config);
    EXPECT_EQ(error_of("get_local_daemon_config"),
              "daemon config not found - is zuvod installed and configured?");
}

// The setup task for a coding agent names a profile of the command-line tool: the app saves it
// in the tool's own profiles file (its layout, written whole, 0600 in a 0700 folder), replacing
// a profile of that name whole and keeping the others and the default, and answers the page no
// token. A file the tool could not read either is left as it is, its error quoting none of it.
// Every file a step as root writes has its mode and owner whatever root's umask: the unit
// 0644, the configuration (it holds the daemon's token) 0600, in both branches of the
// configuration's write. Root reads or writes only the configuration the unit names, never one
// in the user's own folders.
TEST_F(LocalDaemonCommandsTest, WhatRootWritesHasItsModeAndRootTouchesOnlyTheUnitsConfiguration) {
    auto ordinary = places;
    ordinary.as_root = false;
    set_local_daemon_places_for_tests(ordinary);
    // Root's umask lets everyone read and write what it makes without a mode of its own.
    write(bin / "pkexec",
          "#!/bin/sh\necho \"pkexec $*\" >> " + (dir.path() / "calls.log").string() +
              "\numask 000\nexec \"$@\"\n",
          exec_mode);
    const auto mode_and_owner = [](const fs::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0)
            return std::string("missing");
        return fmt::format("{:04o} {}", st.st_mode & 07777, st.st_uid);
    };
    const auto root = std::to_string(::geteuid());
    install();
    EXPECT_EQ(mode_and_owner(places.unit), "0644 " + root);

    // The unit names a configuration outside this user's folders.
    app::testing::TempDir outside;
    const auto named = outside.path() / "config.toml";
    write(places.unit, "[Service]\nExecStart=" + places.daemon.string() + " --config " +
                           named.string() + "\n");
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "a folder this user may write" : "through elevation");
        auto p = ordinary;
        if (!writable)
            p.unwritable = {outside.path()};
        set_local_daemon_places_for_tests(p);
        write(named, config_text, fs::perms(0644));
        clear_calls();
        auto view = ok_object("update_local_daemon_config", R"({"displayName":"den"})");
        EXPECT_EQ(view["display_name"], "den");
        EXPECT_NE(read(named).find("display_name = \"den\""), std::string::npos);
        EXPECT_EQ(mode_and_owner(named), "0600 " + root);
        EXPECT_EQ(calls().find("pkexec") != std::string::npos, !writable) << calls();
    }
    // Closed to this user, it is read as root.
    clear_calls();
    EXPECT_EQ(ok_object("get_local_daemon_config")["display_name"], "den");
    EXPECT_NE(calls().find("pkexec"), std::string::npos) << calls();

    // Without a unit the configuration is the user's own: a file closed to the user there (a
    // link to a root-only file, say) is never read or written as root.
    fs::remove(places.unit);
    write(config, config_text);
    clear_calls();
    EXPECT_EQ(error_of("get_local_daemon_config"),
              "the daemon's configuration is not readable, and it is not read as root: " +
                  config.string() + " is not the configuration the daemon's service names");
    // Named by the unit, but in the user's folders: no more.
    write(places.unit, "[Service]\nExecStart=" + places.daemon.string() + " --config " +
                           config.string() + "\n");
    EXPECT_EQ(error_of("get_local_daemon_config"),
              "the daemon's configuration is not readable, and it is not read as root: " +
                  config.string() + " lies in your own folders");
    auto p = ordinary;
    p.unwritable = {config.parent_path()};
    set_local_daemon_places_for_tests(p);
    fs::permissions(config, fs::perms(0644));
    EXPECT_EQ(error_of("update_local_daemon_config", R"({"displayName":"den"})"),
              "failed to write config: the daemon's configuration is not writable, and it is not "
              "written as root: " +
                  config.string() + " lies in your own folders");
    EXPECT_EQ(calls().find("pkexec"), std::string::npos) << calls();
    EXPECT_EQ(read(config), config_text);
    set_local_daemon_places_for_tests(places);
}

TEST_F(LocalDaemonCommandsTest, TheAgentsProfileIsSavedInTheToolsFileAndNoTokenReachesThePage) {
    const fixture::CapturedLog log;
    install();
    write(config, "token = \"tok-9f\\\"x\"\nbind = \"0.0.0.0\"\nport = 9300\n");
    const auto profiles = dir.path() / ".config" / "zuvo" / "profiles.toml";
    const auto path_text = profiles.string();

    // No file yet: the only profile, so the default.
    auto answer = ok_object("save_local_tool_profile");
    EXPECT_EQ(json::serialize(answer),
              R"({"profile":"zuvo-app-local","host":"127.0.0.1","port":9300,"path":")" + path_text +
                  R"("})");
    EXPECT_EQ(read(profiles), "default = \"zuvo-app-local\"\n\n[profiles.zuvo-app-local]\n"
                              "host = \"127.0.0.1\"\nport = 9300\ntoken = \"tok-9f\\\"x\"\n");
    EXPECT_EQ(fs::status(profiles).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(profiles.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);

    // The user's own profiles and default stay; the app's profile is replaced whole (its old
    // node list would send the tool elsewhere).
    write(profiles,
          "default = \"lab\"\n\n[profiles.\"my lab\"]\nhost = \"10.0.0.2\"\ntls = true\n"
          "nodes = [\"10.0.0.2:9178\", \"10.0.0.3:9178\"]\n\n[profiles.zuvo-app-local]\n"
          "host = \"10.9.9.9\"\nport = 1\ntoken = \"old\"\nnodes = [\"10.9.9.9:1\"]\n",
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
              fs::perms::others_read);
    write(config, "token = \"tok-2\"\nbind = \"127.0.0.5\"\nport = 9400\n");
    answer = ok_object("save_local_tool_profile");
    EXPECT_EQ(answer["host"], "127.0.0.5");
    EXPECT_EQ(read(profiles),
              "default = \"lab\"\n\n[profiles.\"my lab\"]\nhost = \"10.0.0.2\"\n"
              "tls = true\nnodes = [\n    \"10.0.0.2:9178\",\n    \"10.0.0.3:9178\",\n]"
              "\n\n[profiles.zuvo-app-local]\nhost = \"127.0.0.5\"\nport = 9400\n"
              "token = \"tok-2\"\n");
    EXPECT_EQ(fs::status(profiles).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Broken files are not replaced.
    for (const std::string& broken :
         {std::string("token = \"tok-secret\n"), std::string("[profiles]\nx = \"tok-secret\"\n")}) {
        SCOPED_TRACE(broken);
        write(profiles, broken);
        const auto error = error_of("save_local_tool_profile");
        EXPECT_TRUE(error.starts_with("parsing " + path_text + ": ")) << error;
        EXPECT_EQ(error.find("tok-secret"), std::string::npos) << error;
        EXPECT_EQ(read(profiles), broken);
    }
    // No token reached a log line.
    for (const char* secret : {"tok-9f", "tok-2"})
        EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
}

TEST_F(LocalDaemonCommandsTest, JoiningWritesTheClusterTellsTheDaemonAndRestarts) {
    install();
    write(config, config_text);
    connect();
    clear_calls();
    auto r = call(
        "join_local_to_cluster",
        R"({"localIp":"192.168.1.20","clusterToken":"ct","remotePeers":["192.168.1.10:9179"]})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(read(config), config_text + R"(
[cluster]
peers = ["192.168.1.10:9179"]
peer_port = 9179
cluster_token = "ct"
advertise_addresses = ["192.168.1.20:9300"]
)");
    ASSERT_EQ(conn->sent.size(), 1u);
    EXPECT_EQ(
        conn->sent[0].text,
        R"({"type":"update_cluster_config","peers":["192.168.1.10:9179","192.168.1.20:9179"],"advertise_addresses":null,"user_secret":null,"default_pty_shell":null,"default_session_user":null,"keyboard_shortcuts":null,"tunnel_enabled":null})");
    EXPECT_NE(calls().find("systemctl restart zuvod\n"), std::string::npos) << calls();

    // A second join keeps the section's node id and peer port and replaces the rest.
    std::string with_cluster =
        config_text + "\n[cluster]\nnode_id = \"n1\"\npeers = [\n  \"old:1\",\n]\npeer_port = "
                      "9200\ncluster_token = \"old\"\n";
    write(config, with_cluster);
    conn->sent.clear();
    ASSERT_TRUE(
        call("join_local_to_cluster",
             R"({"localIp":"10.0.0.5","clusterToken":"new","remotePeers":["10.0.0.5:9200"]})")
            .ok);
    EXPECT_EQ(read(config), config_text + R"(
[cluster]
node_id = "n1"
peers = ["10.0.0.5:9200"]
peer_port = 9200
cluster_token = "new"
advertise_addresses = ["10.0.0.5:9300"]
)");
    ASSERT_EQ(conn->sent.size(), 1u);
    EXPECT_NE(conn->sent[0].text.find(R"("peers":["10.0.0.5:9200"],)"), std::string::npos);
}

// The same commands against the machine's own places (/usr/local/bin/zuvod, the unit in
// /etc/systemd/system, root's configuration) inside a private mount namespace whose system
// folders are empty tmpfs folders. The outer test makes the namespace and runs the inner tests
// in a copy of this program there; run anywhere else, the inner tests skip.
constexpr std::array<const char*, 3> isolated_folders{"/usr/local/bin", "/etc/systemd/system",
                                                      "/root/.config"};

class LocalDaemonIsolatedTest : public LocalDaemonCommandsTest {
protected:
    LocalDaemonIsolatedTest() : LocalDaemonCommandsTest(true) {}
    void SetUp() override {
        if (!std::getenv(isolation::folder_variable))
            GTEST_SKIP() << "runs only inside the private mount namespace that "
                            "LocalDaemonIsolation.CommandsRunInAPrivateMountNamespace makes";
        ASSERT_TRUE(isolation::inside(isolated_folders))
            << "the system folders are not private tmpfs folders: the machine stays untouched";
        fs::create_directories(config.parent_path());
        // sudo -A runs the program after its option, as root.
        write(bin / "sudo",
              "#!/bin/sh\necho \"sudo $*\" >> " + (dir.path() / "calls.log").string() +
                  "\n[ \"$1\" = -A ] && shift\nexec \"$@\"\n",
              exec_mode);
    }
    // A daemon this test started is not left running when the test fails half-way.
    void TearDown() override {
        if (started_daemon)
            for (const int pid : daemon_pids(places))
                ::kill(pid, SIGKILL);
    }
    // Waits (bounded) until no process of the daemon's file is left.
    bool daemon_gone() {
        for (int i = 0; i < 500; ++i) {
            if (daemon_pids(places).empty())
                return true;
            ::usleep(10000);
        }
        return false;
    }
    bool started_daemon = false;
};

TEST_F(LocalDaemonIsolatedTest, ServiceLifecycleConfigurationAndJoin) {
    EXPECT_FALSE(ok_object("daemon_status")["installed"].as_bool());
    install();
    EXPECT_EQ(places.daemon, "/usr/local/bin/zuvod");
    const auto unit = read("/etc/systemd/system/zuvod.service");
    EXPECT_NE(unit.find("ExecStart=/usr/local/bin/zuvod --config /root/.config/zuvo/config.toml\n"),
              std::string::npos)
        << unit;
    EXPECT_EQ(json::serialize(ok_object("daemon_status")),
              R"({"installed":true,"binary_path":"/usr/local/bin/zuvod","running":true,)"
              R"("service_installed":true,"version":"1.14.2"})");

    clear_calls();
    EXPECT_TRUE(call("stop_daemon").ok);
    EXPECT_FALSE(ok_object("daemon_status")["running"].as_bool());
    EXPECT_TRUE(call("start_daemon").ok);
    EXPECT_TRUE(ok_object("daemon_status")["running"].as_bool());
    EXPECT_TRUE(call("restart_daemon").ok);
    const auto log = calls();
    for (const char* line :
         {"systemctl stop zuvod\n", "systemctl disable zuvod\n", "systemctl start zuvod\n",
          "systemctl enable zuvod\n", "systemctl restart zuvod\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;

    // One key edited in the file the unit names: the rest stays, the file is replaced whole.
    write(config, config_text);
    const fs::path old_link = config.parent_path() / "old-config";
    fs::create_hard_link(config, old_link);
    auto view = ok_object("update_local_daemon_config", R"({"displayName":"den"})");
    EXPECT_EQ(view["display_name"], "den");
    std::string edited = config_text;
    edited.replace(edited.find("\"desk\""), 6, "\"den\"");
    EXPECT_EQ(read(config), edited);
    EXPECT_EQ(read(old_link), config_text);
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    clear_calls();
    ASSERT_TRUE(call("join_local_to_cluster", R"({"localIp":"192.168.1.20","clusterToken":"ct",)"
                                              R"("remotePeers":["192.168.1.10:9179"]})")
                    .ok);
    EXPECT_EQ(read(config), edited + R"(
[cluster]
peers = ["192.168.1.10:9179"]
peer_port = 9179
cluster_token = "ct"
advertise_addresses = ["192.168.1.20:9300"]
)");
    EXPECT_NE(calls().find("systemctl restart zuvod\n"), std::string::npos) << calls();

    ASSERT_TRUE(call("uninstall_daemon").ok);
    EXPECT_FALSE(fs::exists("/usr/local/bin/zuvod"));
    EXPECT_FALSE(fs::exists("/etc/systemd/system/zuvod.service"));
    EXPECT_FALSE(ok_object("daemon_status")["installed"].as_bool());
}

TEST_F(LocalDaemonIsolatedTest, FailuresAreReported) {
    install();
    flag("fail-stop");
    EXPECT_EQ(error_of("stop_daemon"),
              "systemctl stop failed: Failed to stop zuvod.service: Access denied");
    unflag("fail-stop");
    ASSERT_TRUE(call("stop_daemon").ok);
    flag("never-runs");
    EXPECT_EQ(error_of("start_daemon"), "the daemon did not report running within 1 s");
    unflag("never-runs");
    flag("refuse");
    EXPECT_EQ(error_of("uninstall_daemon"), "administrator authorisation was refused or dismissed");
    EXPECT_TRUE(fs::exists("/usr/local/bin/zuvod"));
    // Without pkexec the same script goes through sudo.
    fs::remove(bin / "pkexec");
    clear_calls();
    ASSERT_TRUE(call("uninstall_daemon").ok);
    EXPECT_EQ(calls().rfind("sudo -A ", 0), 0u) << calls();
    EXPECT_FALSE(fs::exists("/usr/local/bin/zuvod"));
}

TEST_F(LocalDaemonIsolatedTest, DirectStartWithoutAServiceManager) {
    if (!daemon_pids(places).empty())
        GTEST_SKIP() << "a process of /usr/local/bin/zuvod runs on this machine";
    started_daemon = true;
    fs::copy_file(ZUVO_APP_IDLE_DAEMON, places.daemon);
    fs::permissions(places.daemon, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    clear_calls();
    ASSERT_TRUE(call("start_daemon").ok);
    const auto first = daemon_pids(places);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(json::serialize(ok_object("daemon_status")),
              R"({"installed":true,"binary_path":"/usr/local/bin/zuvod","running":true,)"
              R"("service_installed":false,"version":"0.0.0-idle"})");
    ASSERT_TRUE(call("restart_daemon").ok);
    const auto second = daemon_pids(places);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second, first);
    ASSERT_TRUE(call("stop_daemon").ok);
    EXPECT_TRUE(daemon_gone());
    EXPECT_FALSE(ok_object("daemon_status")["running"].as_bool());
    // No service manager was asked to start or stop anything.
    EXPECT_EQ(calls().find("systemctl start"), std::string::npos) << calls();
    EXPECT_EQ(calls().find("systemctl stop"), std::string::npos) << calls();
}

struct Snapshot {
    bool exists = false;
    std::string text;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const fs::path& p) {
    return fs::exists(p) ? Snapshot{true, read(p)} : Snapshot{};
}

TEST(LocalDaemonIsolation, CommandsRunInAPrivateMountNamespace) {
    if (std::getenv(isolation::folder_variable))
        GTEST_SKIP() << "already inside the namespace";
    if (!isolation::private_mounts_available())
        GTEST_SKIP() << "no private mount namespace on this machine";
    for (const auto& f : isolated_folders)
        if (!fs::is_directory(f))
            GTEST_SKIP() << f << " does not exist here, so no tmpfs can cover it";
    const std::vector<fs::path> real_files{"/usr/local/bin/zuvod",
                                           "/etc/systemd/system/zuvod.service",
                                           "/root/.config/zuvo/config.toml"};
    std::vector<Snapshot> before;
    for (const auto& f : real_files)
        before.push_back(snapshot(f));

    app::testing::TempDir t;
    const auto run = isolation::run_inside(t.path(), "LocalDaemonIsolatedTest.*", isolated_folders);
    const auto& output = run.output;
    EXPECT_EQ(run.status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 3 tests."), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;

    for (std::size_t i = 0; i < real_files.size(); ++i)
        EXPECT_TRUE(snapshot(real_files[i]) == before[i]) << real_files[i] << " was touched";
}

} // namespace local_daemon_commands_test
} // namespace zuvo::app::commands
