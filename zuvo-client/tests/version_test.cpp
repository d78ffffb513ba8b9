/*
 * Checks the version report, the daemon actions and the helpers that run programs and search a
 * path, with small shell scripts in place of the real daemon and pgrep. The fixture keeps its
 * files below one temporary folder and gives the probe an environment pointing there, so a daemon
 * installed on the machine is not picked up. A test sets the scene by writing or removing files,
 * then compares the text written to a stream. Files carry over between the steps of one test, so
 * their order matters.
 */
#include "commands/version.hpp"

#include "run_program.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zuvo::client {
namespace version_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_script(const fs::path &path, const std::string &body) {
    testing::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms(0755));
}

// A daemon executable, a configuration folder and a PATH, all inside a temporary folder.
class LocalDaemon : public ::testing::Test {
protected:
    // Declared before the probe, because members are built in order and the probe's initializer
    // already reads this path.
    testing::TempDir tmp;
    LocalDaemonProbe probe{
        tmp.path() / "usr-local-bin" / "zuvod",
        Environment{[this](const std::string &name) -> std::optional<std::string> {
                        if (name == "XDG_CONFIG_HOME")
                            return (tmp.path() / "cfg").string();
                        if (name == "PATH")
                            return (tmp.path() / "path").string();
                        // Other variables read as unset, so the host's own settings cannot leak
                        // into a lookup.
                        return std::nullopt;
                    },
                    [] { return std::optional<std::string>(); }},
        2000ms};

    fs::path config() const { return tmp.path() / "cfg" / "zuvo" / "config.toml"; }
    void daemon(const std::string &body) { write_script(probe.daemon_executable, body); }
    // A pgrep that finds the daemon only when asked exactly for "-x zuvod".
    void pgrep(bool running) {
        // Any other argument list falls through to exit 3: with running true, "-f zuvod" fails the
        // second test and yields 3 instead of 0.
        write_script(
            tmp.path() / "path" / "pgrep",
            std::string("[ \"$#\" = 2 ] && [ \"$1\" = -x ] && [ \"$2\" = zuvod ] && exit ") +
                (running ? "0" : "1") + "\nexit 3\n");
    }
    std::string version() {
        std::ostringstream out;
        run_version(out, probe);
        return out.str();
    }
    std::string action(DaemonAction a, std::string *error = nullptr) {
        std::ostringstream out;
        auto r = run_daemon_action(a, out, probe);
        // Success overwrites the caller's string with an empty one, so a variable reused across
        // calls holds no stale error.
        if (error)
            *error = r ? "" : r.error().joined();
        return out.str();
    }
};

TEST_F(LocalDaemon, VersionShowsTheInstalledDaemonWhenItAnswers) {
    const std::string head = "zuvo (CLI):    v1.14.2\nplatform:      linux-x64\n";
    struct Case {
        const char *name;
        std::optional<std::string> daemon; // script body; none: not installed
        std::string extra;
    };
    // The answering script exits with 7 and pads its output, which shows that the status is
    // ignored and surrounding white space trimmed. The octal escape 377 is the byte 0xFF, never
    // valid in UTF-8, and comes back as the three bytes of U+FFFD.
    const Case cases[] = {
        {"not installed", std::nullopt, ""},
        {"answers", "[ \"$1\" = --version ] && printf '  zuvod 2.0.1\\n\\n'\nexit 7\n",
         "zuvod (local): zuvod 2.0.1\n"},
        {"prints nothing", "exit 0\n", ""},
        {"invalid UTF-8 replaced", "printf 'zuvod \\377'\n", "zuvod (local): zuvod \xEF\xBF\xBD\n"},
        {"hangs past the limit", "exec sleep 30\n", ""},
    };
    // Shorter than the fixture's 2000 ms so that the hanging script costs little time; the other
    // scripts must still answer within it.
    probe.run_limit = 300ms;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(probe.daemon_executable);
        if (c.daemon)
            daemon(*c.daemon);
        EXPECT_EQ(version(), head + c.extra);
    }
    // Not executable: it cannot be run, and only the first two lines appear.
    testing::write_file(probe.daemon_executable, "not a program");
    fs::permissions(probe.daemon_executable, fs::perms(0644));
    EXPECT_EQ(version(), head);
}

TEST_F(LocalDaemon, StatusReportsWhatItFinds) {
    std::string error;
    // With nothing on disk, not even a pgrep to run, status still succeeds and leaves out the
    // Binary and Version lines.
    EXPECT_EQ(action(DaemonAction::status, &error),
              "Installed:    no\nConfig:       not found\nRunning:      no\n");
    EXPECT_EQ(error, "");

    pgrep(true);
    EXPECT_EQ(action(DaemonAction::status),
              "Installed:    no\nConfig:       not found\nRunning:      yes\n")
        << "a daemon started from elsewhere still counts as running";

    daemon("echo zuvod 2.0.1\n");
    testing::write_file(config(), "token = \"t\"\n");
    pgrep(false);
    EXPECT_EQ(action(DaemonAction::status),
              "Installed:    yes\nBinary:       " + probe.daemon_executable.string() +
                  "\nVersion:      zuvod 2.0.1\nConfig:       " + config().string() +
                  "\nRunning:      no\n");

    // A silent daemon loses only its Version line; the configuration file and the pgrep that
    // answers no are still in place from the step above.
    daemon("exit 0\n");
    EXPECT_EQ(action(DaemonAction::status),
              "Installed:    yes\nBinary:       " + probe.daemon_executable.string() +
                  "\nConfig:       " + config().string() + "\nRunning:      no\n");
}

TEST_F(LocalDaemon, TokenAndConfigComeFromTheConfigurationFile) {
    struct Case {
        const char *name;
        std::optional<std::string> file; // none: no file
        DaemonAction action;
        std::string output;
        std::string error; // empty: success
    };
    const std::string path = config().string();
    const Case cases[] = {
        {"token", "token = \"abc \"\nport = 1\n", DaemonAction::get_token, "abc \n", ""},
        {"token is a number", "token = 5\n", DaemonAction::get_token, "",
         "no token configured in " + path},
        {"token in a table only", "[cluster]\ntoken = \"x\"\n", DaemonAction::get_token, "",
         "no token configured in " + path},
        {"no file", std::nullopt, DaemonAction::get_token, "", "reading " + path},
        {"not TOML", "token = \n", DaemonAction::get_token, "", "parsing " + path},
        {"config unchanged, no line feed added", "token = \"abc\"\n# end", DaemonAction::get_config,
         "token = \"abc\"\n# end", ""},
        {"config missing", std::nullopt, DaemonAction::get_config, "", "reading " + path},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(config());
        if (c.file)
            testing::write_file(config(), *c.file);
        std::string error;
        EXPECT_EQ(action(c.action, &error), c.output);
        // Only the start is compared, so the reason after the path may vary. An expected ""
        // matches any text here, which is why the next check compares emptiness as well.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(error.empty(), c.error.empty()) << error;
    }

    // Without a variable or a fallback value no configuration folder can be derived, and status
    // fails before printing its first line.
    probe.env = Environment{[](const std::string &) { return std::optional<std::string>(); },
                            [] { return std::optional<std::string>(); }};
    std::string error;
    EXPECT_EQ(action(DaemonAction::status, &error), "");
    EXPECT_EQ(error, "could not determine config directory");
}

TEST(RunWithLimit, CapturesOutputAndStatusOrGivesUp) {
    // A non-zero exit status still counts as a result, unlike the timeout and the failed start
    // below.
    auto ok = run_with_limit("/bin/sh", {"-c", "printf 'a b'; exit 4"}, 5s);
    ASSERT_TRUE(ok) << ok.error().joined();
    EXPECT_EQ(ok->out, "a b");
    EXPECT_EQ(ok->exit_status, 4);

    // A program that keeps its output open past the limit is killed.
    auto slow = run_with_limit("/bin/sh", {"-c", "echo started; exec sleep 30"}, 200ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().joined(), "/bin/sh did not finish within 200 ms");

    auto missing = run_with_limit("/nonexistent/zuvod", {}, 1s);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("running /nonexistent/zuvod"));

    // The missing folder and the empty entry between the colons are passed over before /bin
    // matches.
    EXPECT_EQ(find_in_path("sh", "/nonexistent::/bin"), fs::path("/bin/sh"));
    EXPECT_EQ(find_in_path("sh", ""), std::nullopt);
}

} // namespace
} // namespace zuvo::client
