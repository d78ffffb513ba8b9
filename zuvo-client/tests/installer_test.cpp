// The installer end to end on a machine of its own (root prefix, fakes on PATH), the service
// unit and the start with its direct fallback.
#include "install/image.hpp"
#include "install/installer.hpp"
#include "install/service.hpp"
#include "install_fixture.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::client::testing {
namespace installer_test {

namespace fs = std::filesystem;
using commands::Install;

std::string stand_in_image() {
    return read_file(ZUVO_STAND_IN_IMAGE);
}

// The exact opening of a run that isn't in JSON mode: the title, thirty equals signs and a blank
// line. Whole-output comparisons start with it, so a changed space fails them.
const std::string banner = "Zuvo Daemon Installer\n" + std::string(30, '=') + "\n\n";
// Expected whenever the fixture's default answer for `which` (status 1) stands and no per-user
// copy is found; `claude_bin` then falls back to the bare name "claude".
const std::string no_claude =
    "\nWARNING: claude CLI not found in PATH or common per-user locations.\n"
    "  Claude sessions will fail to spawn until `claude_bin` in the daemon\n"
    "  config points at a valid binary (e.g. /home/<user>/.local/bin/claude).\n\n";

// Adds to the fixture one way to run the installer and builders for the text it should print. The
// builders take their paths from the fixture, because the temporary root differs from test to
// test.
class Installer : public InstallFixture {
protected:
    util::Result<void> run_install(const Install& options, const std::string& input = "",
                                   std::optional<std::string> image = stand_in_image()) {
        auto sys = system(input);
        if (!image)
            return install::run(options, sys, std::nullopt);
        // The installer gets a view, not a copy, so the bytes are kept in a member that outlives
        // the call.
        image_ = *image;
        return install::run(options, sys, std::string_view(image_));
    }
    // The generated token is different on each install, so expected texts take it from the written
    // configuration. A file without the key gives an empty string.
    std::string token() const {
        auto doc = toml::parse_file(config().string());
        return doc["token"].value_or(std::string());
    }
    // These two lines come in the order of the writes: the executable first, then the
    // configuration.
    std::string steps(const std::string& token) const {
        return "\nInstalling daemon binary to " + daemon().string() + "...\n" +
               "Writing config to " + config().string() + "...\n";
    }
    // Calls token(), so it can be used only after a run that wrote the configuration. The token
    // appears twice: in the list and in the suggested command.
    std::string summary(const std::string& name, const std::string& address) const {
        const std::string t = token();
        return "\nDone!\n  Node name:  " + name + "\n  Address:    " + address +
               "\n  Token:      " + t + "\n  Binary:     " + daemon().string() +
               "\n  Config:     " + config().string() + "\n\nConnect with:\n  zuvo --token " + t +
               " ls\n";
    }
    std::string started_mark() const { return read_file(daemon().string() + ".started"); }

private:
    // Backs the view handed to the installer; the next run_install with an image replaces it.
    std::string image_;
};

// Ties the embedded bytes to the file on disk. The other tests compare the installed executable
// with that file, so they depend on this equality.
TEST(DaemonImage, TheLinkedImageIsTheConfiguredFile) {
    auto image = install::daemon_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, stand_in_image());
}

TEST_F(Installer, NonInteractiveInstallsEnablesAndStartsThroughSystemd) {
    // A host name of blanks counts as none even though the program succeeds, so the node is called
    // "my-node" below.
    answer("hostname", "  \n");
    ASSERT_TRUE(run_install(Install{.non_interactive = true}));
    const std::string t = token();
    // The token is 64 lower-case hexadecimal digits, which is 32 bytes.
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(read_file(daemon()), stand_in_image());
    EXPECT_EQ(mode_of(daemon()), 0755u);
    // The whole file is compared, so key order matters and an extra key, such as an empty
    // user_secret, would fail the test.
    EXPECT_EQ(read_file(config()), "bind = \"0.0.0.0\"\nport = 9178\ntoken = \"" + t +
                                       "\"\ndisplay_name = \"my-node\"\nclaude_bin = \"claude\"\n");
    // The file holds the token, so only its owner may read it; the unit below holds no secret and
    // is readable by everyone.
    EXPECT_EQ(mode_of(config()), 0600u);
    EXPECT_EQ(read_file(unit()), install::unit_text(daemon()));
    EXPECT_EQ(mode_of(unit()), 0644u);

    EXPECT_EQ(output(), banner + no_claude + steps(t) + "Wrote systemd unit to " + unit().string() +
                            "\n  Enabled zuvod to start on boot\n"
                            "Daemon started (systemd unit zuvod.service).\n" +
                            summary("my-node", "0.0.0.0:9178"));
    // The order matters: systemd must reload before it can see the new unit, and the unit is
    // enabled before it is started.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"hostname", "which claude", "systemctl daemon-reload",
                                        "systemctl enable zuvod", "systemctl start zuvod"}));
    // The fake systemctl starts nothing itself, so a mark here would mean that the direct fallback
    // ran as well.
    EXPECT_FALSE(fs::exists(daemon().string() + ".started"));
}

TEST_F(Installer, JsonModePrintsOnlyTheResultLineAndStartsNothing) {
    // The name checks the JSON writing: the quote must be escaped, while the two-byte é passes
    // through unchanged. Port 0 must be kept as a given value and not be taken for a missing one.
    ASSERT_TRUE(run_install(Install{
        .non_interactive = true, .name = "n\"é", .json = true, .port = 0, .bind = "127.0.0.1"}));
    EXPECT_EQ(output(), "{\"binary\":\"" + daemon().string() +
                            "\",\"bind\":\"127.0.0.1\",\"config\":\"" + config().string() +
                            "\",\"node_name\":\"n\\\"é\",\"port\":0,\"token\":\"" + token() +
                            "\"}\n");
    // The host name is asked for even though a name is given, and the unit is enabled but no start
    // follows.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"hostname", "which claude", "systemctl daemon-reload",
                                        "systemctl enable zuvod"}));

    // Without a unit folder: no recipe either, still only the line.
    fs::remove_all(root() / "etc/systemd");
    ASSERT_TRUE(run_install(Install{.non_interactive = true, .json = true}));
    // The first line break is also the last character, so exactly one line was printed.
    EXPECT_EQ(output().find('\n'), output().size() - 1);
    EXPECT_EQ(output().substr(0, 11), "{\"binary\":\"");
    EXPECT_FALSE(fs::exists(daemon().string() + ".started"));
}

TEST_F(Installer, InteractiveAnswersReachTheConfigurationAndNoStartWhenDeclined) {
    // Two matches are offered; the first line is the one that must reach `claude_bin`.
    answer("which", "/opt/claude/bin/claude\n/second/claude\n");
    // One line per question: name, port, bind, token, password, folder, cluster, cluster token,
    // peer port, peers, advertise, install folder, start. The blank lines take the default. The
    // peers " a:1, , b:2 ," split at the commas, get trimmed and lose their empty parts, leaving
    // a:1 and b:2.
    const std::string input = "my box\n+8080\n\n\npw\n/srv/work\ny\nct\n\n a:1, , b:2 ,\n\n\nno\n";
    ASSERT_TRUE(run_install(Install{}, input));
    const std::string t = token();
    // The plus sign is gone from the port, and the blank advertise answer leaves no key behind.
    EXPECT_EQ(read_file(config()),
              "bind = \"0.0.0.0\"\nport = 8080\ntoken = \"" + t +
                  "\"\ndisplay_name = \"my box\"\nclaude_bin = \"/opt/claude/bin/claude\"\n"
                  "default_working_dir = \"/srv/work\"\nuser_secret = \"pw\"\n\n[cluster]\n"
                  "cluster_token = \"ct\"\npeer_port = 9179\npeers = [\"a:1\", \"b:2\"]\n");
    const std::string prompts[] = {
        "Node display name [test-host]: ",
        "Port [9178]: ",
        "Bind address [0.0.0.0]: ",
        "Auth token (blank to auto-generate): ",
        "Found claude CLI: /opt/claude/bin/claude\n",
        "User password (blank for none): ",
        "Default working directory (blank for none): ",
        "Enable cluster mode? [y/N]: ",
        "  [Cluster Configuration]\n",
        "  Cluster token (shared secret): ",
        "  Peer port [9179]: ",
        "  Peer addresses (comma-separated host:port, blank for none): ",
        "  Advertise addresses (comma-separated host:port list, blank to auto): ",
        "Install directory [" + (root() / "usr/local/bin").string() + "]: ",
        "Start daemon now? [Y/n]: ",
    };
    // Each search starts where the previous match ended, so the prompts must appear in this order
    // and not merely somewhere in the output.
    std::size_t at = 0;
    for (const auto& p : prompts) {
        SCOPED_TRACE(p);
        const auto found = output().find(p, at);
        ASSERT_NE(found, std::string::npos) << output();
        at = found + p.size();
    }
    // Nothing may stand between the last prompt and the summary: after "no" there is no start
    // message.
    EXPECT_EQ(output().substr(at), summary("my box", "0.0.0.0:8080"));
    EXPECT_FALSE(fs::exists(daemon().string() + ".started"));
    EXPECT_EQ(calls().back(), "systemctl enable zuvod");
}

TEST_F(Installer, InputAtItsEndTakesEveryDefaultAndStarts) {
    // With enable refused the installer doesn't try systemctl start but runs the executable
    // itself, so the default "yes" can be seen through the mark.
    answer("systemctl", "", 1, "", "enable");
    ASSERT_TRUE(run_install(Install{}, ""));
    EXPECT_EQ(read_file(config()),
              "bind = \"0.0.0.0\"\nport = 9178\ntoken = \"" + token() +
                  "\"\ndisplay_name = \"test-host\"\nclaude_bin = \"claude\"\n");
    ASSERT_TRUE(appears(daemon().string() + ".started"));
    // Started without arguments and with all three standard streams on /dev/null, so the daemon
    // doesn't hold on to the installer's terminal or pipes.
    EXPECT_EQ(started_mark(), "args=0 null_streams=1\n");
}

TEST_F(Installer, BadAnswersStopBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> chain;
    };
    // The blank lines lead up to the question under test: one for the port, six and a "y" for the
    // cluster token. The chain gives the outer message first and its cause after it; a blank
    // cluster token has no cause.
    const Case cases[] = {
        {"port too large",
         "\n65536\n",
         {"invalid port number", "number too large to fit in target type"}},
        {"port with a letter", "\n80a\n", {"invalid port number", "invalid digit found in string"}},
        {"negative port", "\n-1\n", {"invalid port number", "invalid digit found in string"}},
        {"blank cluster token", "\n\n\n\n\n\ny\n\n", {"cluster token cannot be empty"}},
        {"bad peer port",
         "\n\n\n\n\n\ny\nct\n70000\n",
         {"invalid peer port", "number too large to fit in target type"}},
    };
    // The cases share one machine without any clean-up, which works because a refused answer must
    // leave neither file behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_install(Install{}, c.input);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), c.chain);
        EXPECT_FALSE(fs::exists(daemon()));
        EXPECT_FALSE(fs::exists(config()));
    }
}

// The accepted range is 0 to 65535, with one optional plus sign and any leading zeros, so
// "0009178" is 9178.
TEST(ParsePort, BothEndsAndTheReadersTexts) {
    EXPECT_EQ(install::parse_port("0").value(), 0);
    EXPECT_EQ(install::parse_port("65535").value(), 65535);
    EXPECT_EQ(install::parse_port("+8080").value(), 8080);
    EXPECT_EQ(install::parse_port("0009178").value(), 9178);
    EXPECT_EQ(install::parse_port("65536").error().message(),
              "number too large to fit in target type");
    // Twenty digits don't fit in 64 bits either, so this must be reported as too large and not
    // wrap round to some valid port.
    EXPECT_EQ(install::parse_port("99999999999999999999").error().message(),
              "number too large to fit in target type");
    for (const char* bad : {"+", "++1", " 1", "1.0", "0x10"})
        EXPECT_EQ(install::parse_port(bad).error().message(), "invalid digit found in string")
            << bad;
}

TEST_F(Installer, AnUnwritableInstallFolderStopsAtTheProbe) {
    const fs::path dir = root() / "usr/local/bin";
    fs::remove_all(dir);
    // A plain file in the folder's place makes writing fail for root too, whom permission bits
    // wouldn't stop.
    write_file(dir, "a file where the folder should be");
    auto r = run_install(Install{.non_interactive = true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(),
              std::vector<std::string>{"cannot write to " + dir.string() +
                                       " - re-run with elevated privileges:\n  sudo zuvo install"});
    // The probe comes before the first write, so the configuration must not exist either.
    EXPECT_FALSE(fs::exists(config()));

    // A missing folder whose parent is writable is probed there and then created.
    fs::remove(dir);
    ASSERT_TRUE(run_install(Install{.non_interactive = true, .json = true}));
    EXPECT_EQ(read_file(daemon()), stand_in_image());
    // Neither the probe nor the write may leave a file of its own beside the executable.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"zuvod"});
}

TEST_F(Installer, AFailureHalfWayLeavesNoPartialFile) {
    // The configuration's place is taken by a folder: the write fails after the executable.
    fs::create_directories(config() / "inside");
    auto r = run_install(Install{.non_interactive = true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"writing config to " + config().string(),
                                                           "Is a directory (os error 21)"}));
    // There is no rollback: the executable written before the failure stays, complete.
    EXPECT_EQ(read_file(daemon()), stand_in_image());
    EXPECT_EQ(entries(root() / "usr/local/bin"), std::vector<std::string>{"zuvod"});
    // The one entry is the folder made above, so no temporary file of the failed write is left;
    // the unit, which comes after the configuration, was not reached.
    EXPECT_EQ(entries(config().parent_path()), std::vector<std::string>{"config.toml"});
    EXPECT_FALSE(fs::exists(unit()));
}

TEST_F(Installer, TheConfigurationFollowsThePathRule) {
    const fs::path xdg = tmp() / "xdg";
    set_var("XDG_CONFIG_HOME", xdg.string());
    ASSERT_TRUE(run_install(Install{.non_interactive = true, .json = true}));
    EXPECT_NE(output().find("\"config\":\"" + (xdg / "zuvo/config.toml").string() + "\""),
              std::string::npos);
    EXPECT_EQ(mode_of(xdg / "zuvo/config.toml"), 0600u);
    // The folder created for the configuration is closed to other users as well.
    EXPECT_EQ(mode_of(xdg / "zuvo"), 0700u);

    // No home at all: the executable is written, then the install stops.
    set_var("XDG_CONFIG_HOME", "relative/ignored");
    // A relative XDG_CONFIG_HOME is ignored and HOME is the next choice, so both must be out of
    // the way to reach the error.
    set_var("HOME", std::nullopt);
    // Removes the first run's executable, so that finding one at the end proves the second run
    // wrote it.
    fs::remove(daemon());
    auto r = run_install(Install{.non_interactive = true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), std::vector<std::string>{"could not determine config directory"});
    EXPECT_TRUE(fs::exists(daemon()));
}

TEST_F(Installer, ABuildWithoutImageInstallsNothing) {
    auto r = run_install(Install{.non_interactive = true}, "", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "this build carries no daemon image: configure the build with "
              "-DZUVO_DAEMON_IMAGE=<path of the zuvod executable> to embed one");
    // The missing image is noticed before the banner, the first outside program and the first
    // write.
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fs::exists(daemon()));
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(Installer, TheUserSecretFromStandardInputIsNeverShownOrLogged) {
    test::CapturedLog log;
    // Standard input wins over the value given as an option. Only its first line counts, without
    // the "\r\n", and the quotes inside it must survive the trip through TOML.
    ASSERT_TRUE(run_install(
        Install{.non_interactive = true, .user_secret = "ignored", .user_secret_stdin = true},
        "s3cret \"value\"\r\nnext line\n"));
    auto doc = toml::parse_file(config().string());
    EXPECT_EQ(doc["user_secret"].value<std::string>(), "s3cret \"value\"");
    EXPECT_EQ(output().find("s3cret"), std::string::npos);
    for (const auto& m : log.messages())
        EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;

    // Input at its end is an error here, unlike at the interactive prompts, where it means the
    // default.
    auto empty_input = run_install(Install{.non_interactive = true, .user_secret_stdin = true}, "");
    ASSERT_FALSE(empty_input);
    EXPECT_EQ(empty_input.error().message(), "no user secret on standard input");
}

TEST_F(Installer, ClaudeFoundInTheSudoUsersHome) {
    const fs::path alice = tmp() / "home/alice";
    write_file(alice / ".npm-global/bin/claude", "#!/bin/sh\n");
    // HOME still points to the admin's folder, so the user's own home has to come from the account
    // entry that getent prints, in its sixth colon-separated field.
    set_var("SUDO_USER", "alice");
    answer("getent", "alice:x:4242:4343::" + alice.string() + ":/bin/sh\n");
    ASSERT_TRUE(run_install(Install{.non_interactive = true}));
    const std::string path = (alice / ".npm-global/bin/claude").string();
    EXPECT_NE(output().find("Found claude CLI: " + path + "\n"), std::string::npos);
    // A second, separate file for the user behind sudo; the daemon's configuration stays under
    // HOME and is checked next.
    EXPECT_NE(output().find("Wrote client connect config to " +
                            (alice / ".config/zuvo/config.toml").string() + "\n"),
              std::string::npos);
    EXPECT_NE(read_file(config()).find("claude_bin = \"" + path + "\"\n"), std::string::npos);
}

// The start step's fallback: whatever goes wrong with systemd, the daemon is started directly.
TEST_F(Installer, SystemdFailuresFallBackToADirectStart) {
    // Each case breaks one step, and the run must still succeed and end in a direct start. An
    // empty call list means either that systemctl was not asked or that there was no fake to
    // record the call.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected_middle; // between the config line and "Starting ..."
        std::vector<std::string> systemctl_calls;
    };
    const std::string wrote = "Wrote systemd unit to " + unit().string() + "\n";
    const Case cases[] = {
        {"enable refused without a message",
         [&] { answer("systemctl", "", 1, "", "enable"); },
         wrote + "  Could not enable zuvod automatically: systemctl enable zuvod failed: unknown "
                 "error\n  Run: sudo systemctl enable --now zuvod\n",
         {"systemctl daemon-reload", "systemctl enable zuvod"}},
        {"start fails",
         [&] {
             // The message quotes just the first line of the error text, trimmed. The words
             // "systemctl start zuvod failed" come twice in the output, once from the start step
             // and once from the helper's own error.
             answer("systemctl", "", 1, "  Job for zuvod.service failed.\nSee the journal.\n",
                    "start");
         },
         wrote + "  Enabled zuvod to start on boot\nsystemctl start zuvod failed: systemctl start "
                 "zuvod failed: Job for zuvod.service failed.\n",
         {"systemctl daemon-reload", "systemctl enable zuvod", "systemctl start zuvod"}},
        {"no systemctl at all",
         [&] { remove_fake("systemctl"); },
         wrote + "  Could not enable zuvod automatically: running systemctl enable zuvod\n"
                 "  Run: sudo systemctl enable --now zuvod\n",
         {}},
        {"no unit folder: the recipe",
         [&] { fs::remove_all(root() / "etc/systemd"); },
         "\nTo install as a system service, run as root:\n  sudo tee " + unit().string() +
             " <<'EOF'\n" + install::unit_text(daemon()) +
             "EOF\n  sudo systemctl enable --now zuvod\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin() / "calls.log");
        // A mark left by the previous case would satisfy the wait below before this case had
        // started anything.
        fs::remove(daemon().string() + ".started");
        c.arrange();
        ASSERT_TRUE(run_install(Install{.non_interactive = true}));
        EXPECT_EQ(output(), banner + no_claude + steps(token()) + c.expected_middle + "Starting " +
                                daemon().string() + "...\nDaemon started.\n" +
                                summary("test-host", "0.0.0.0:9178"));
        // The host name and `which` calls are the same in every case, so only the systemctl ones
        // are compared.
        std::vector<std::string> systemctl_calls;
        for (const auto& call : calls())
            if (call.rfind("systemctl", 0) == 0)
                systemctl_calls.push_back(call);
        EXPECT_EQ(systemctl_calls, c.systemctl_calls);
        ASSERT_TRUE(appears(daemon().string() + ".started"));
        EXPECT_EQ(started_mark(), "args=0 null_streams=1\n");
        // Put the machine back for the next case.
        add_fake("systemctl");
        // Answers are files that outlive their case and even the removal of the fake, so the
        // failing ones have to be overwritten with success.
        answer("systemctl", "", 0, "", "enable");
        answer("systemctl", "", 0, "", "start");
        fs::create_directories(root() / "etc/systemd/system");
    }
}

TEST_F(Installer, ADirectStartThatFailsIsFatal) {
    answer("systemctl", "", 1, "no systemd\n", "enable");
    // The text is installed like any image, but the kernel can't execute it. With enable refused
    // as well, no way to start is left, and the run fails although its files are in place.
    auto r = run_install(Install{.non_interactive = true}, "", std::string("not a program"));
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().chain(),
        (std::vector<std::string>{"starting daemon at " + daemon().string(),
                                  "Exec format error (os error 8)"}));
}

TEST(UnitText, TheCommandLineToolsUnitWithAQuotedPath) {
    EXPECT_EQ(install::unit_text("/usr/local/bin/zuvod"),
              "[Unit]\nDescription=Zuvo Daemon\nAfter=network.target\n\n[Service]\n"
              "ExecStart=\"/usr/local/bin/zuvod\"\nRestart=always\nRestartSec=5\n"
              "StandardOutput=journal\nStandardError=journal\nNice=-10\n"
              "IOSchedulingClass=best-effort\nIOSchedulingPriority=0\nCPUWeight=10000\n"
              "IOWeight=10000\nOOMScoreAdjust=-900\nDelegate=yes\nMemoryMin=256M\n"
              "MemoryLow=512M\n\n[Install]\nWantedBy=multi-user.target\n");
    struct Case {
        std::string path;
        std::string quoted;
    };
    // Inside the quotes systemd still expands % and $, so both are doubled, while quotes and
    // backslashes get a backslash. A line break becomes \x0a; left raw, it would end ExecStart and
    // turn the rest of the path into a directive of its own.
    const Case cases[] = {
        {"/opt/my dir/zuvod", "\"/opt/my dir/zuvod\""},
        {"/o/%h$HOME\"q\\/zuvod", "\"/o/%%h$$HOME\\\"q\\\\/zuvod\""},
        {"/o/a\nExecStartPre=/bin/evil", "\"/o/a\\x0aExecStartPre=/bin/evil\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(install::unit_quoted_path(c.path), c.quoted) << c.path;
    // Not UTF-8: replaced; relative: made absolute.
    EXPECT_NE(install::unit_text("/o/\xff/zuvod").find("ExecStart=\"/o/\xEF\xBF\xBD/zuvod\"\n"),
              std::string::npos);
    // The path is resolved against the current folder, because the unit isn't run from there.
    EXPECT_NE(install::unit_text("bin/zuvod")
                  .find("ExecStart=\"" + fs::current_path().string() + "/bin/zuvod\"\n"),
              std::string::npos);
}

TEST_F(InstallFixture, SystemctlErrorTexts) {
    auto sys = system();
    answer("systemctl", "ignored output", 0);
    // Success depends on the exit status alone; what the program printed is ignored.
    EXPECT_TRUE(install::systemctl(sys, {"daemon-reload"}));
    // The leading blank line is skipped and the first line with text is trimmed and used; the
    // status 5 doesn't show in the message.
    answer("systemctl", "", 5, "\n  first line  \nsecond line\n");
    EXPECT_EQ(install::systemctl(sys, {"enable", "zuvod"}).error().chain(),
              std::vector<std::string>{"systemctl enable zuvod failed: first line"});
    answer("systemctl", "", 1, "bad \xff byte\n");
    // A byte that isn't UTF-8 becomes the replacement character, so the message stays valid text.
    EXPECT_EQ(install::systemctl(sys, {"start", "zuvod"}).error().message(),
              "systemctl start zuvod failed: bad \xEF\xBF\xBD byte");
    remove_fake("systemctl");
    // A program that can't be run gives a different error from one that fails: "running ..." with
    // the system's reason as its cause.
    EXPECT_EQ(
        install::systemctl(sys, {"start", "zuvod"}).error().chain(),
        (std::vector<std::string>{"running systemctl start zuvod",
                                  "No such file or directory (os error 2)"}));
}

TEST_F(InstallFixture, AnOutsideProgramThatHangsIsStoppedAtItsLimit) {
    write_file(bin() / "hostname.sleep", "3");
    auto sys = system();
    sys.limits.query = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    // The limit acts through the options of this call, so it has to be passed on from the System's
    // limits. Reaching it makes the run an error, not a result with a status.
    auto ran = sys.run("hostname", {}, RunOptions{.limit = sys.limits.query});
    EXPECT_FALSE(ran);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

} // namespace
} // namespace zuvo::client::testing
