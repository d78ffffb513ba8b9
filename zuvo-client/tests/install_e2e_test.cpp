// The real tool run as a process: `zuvo install` inside a private mount namespace whose
// /usr/local/bin and /etc/systemd/system are empty tmpfs folders, with scripted programs on PATH.
#include "install/service.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cstdlib>
#include <sys/wait.h>

namespace zuvo::client::testing {
namespace install_e2e_test {

namespace fs = std::filesystem;

// A mount namespace needs privileges or kernel support that a machine may lack. The command `true`
// gives status 0 only if unshare could set one up first.
bool private_mounts_available() {
    return std::system("unshare -m true >/dev/null 2>&1") == 0;
}

struct Outcome {
    // Stays -1 for a run that did not end by a normal exit, such as one killed by a signal.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `tool` with `args` (single-quoted words) inside a private mount namespace; afterwards the
// namespace's installed files are copied into `keep` (its tmpfs folders vanish with it).
Outcome run_isolated(const fs::path& dir, const std::string& tool, const std::string& args,
                     const std::string& env) {
    const fs::path keep = dir / "keep";
    fs::create_directories(keep);
    // With `set -e`, a failed mount stops the script before the tool can reach the real folders.
    // The tool's own failure is caught in `status`, so the files are still collected and the code
    // is passed on at the end. `env -i` leaves the tool only the variables given in `env`, and a
    // file that was not installed is simply not copied.
    write_file(dir / "script.sh",
               "set -e\n"
               "mount -t tmpfs zuvo-test /usr/local/bin\n"
               "mount -t tmpfs zuvo-test /etc/systemd/system\n"
               "status=0\n"
               "env -i " +
                   env + " '" + tool + "' " + args + " >'" + (dir / "out").string() + "' 2>'" +
                   (dir / "err").string() +
                   "' || status=$?\n"
                   "for f in /usr/local/bin/zuvod /etc/systemd/system/zuvod.service; do\n"
                   "  [ -e \"$f\" ] && cp \"$f\" '" +
                   keep.string() +
                   "/' && "
                   "stat -c %a \"$f\" > '" +
                   keep.string() +
                   "'/$(basename \"$f\").mode\n"
                   "done\n"
                   "ls -A /usr/local/bin > '" +
                   keep.string() +
                   "/bin.list'\n"
                   "exit $status\n");
    const std::string cmd = "unshare -m sh '" + (dir / "script.sh").string() + "'";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code: on Linux, exit code 1 arrives as 256
    // and has to be unpacked.
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "out"),
                   read_file(dir / "err")};
}

TEST(InstallEndToEnd, NonInteractiveJsonInstallInAPrivateNamespace) {
    if (!private_mounts_available())
        GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir t;
    const fs::path bin = t.path() / "bin";
    const fs::path home = t.path() / "home";
    fs::create_directories(bin);
    fs::create_directories(home);
    // One script is copied under four names; the .out and .status files beside it set the answer
    // for each name, and calls.log records the calls.
    for (const char* name : {"hostname", "which", "getent", "systemctl"})
        fs::copy_file(ZUVO_TEST_FAKES "/scripted", bin / name);
    write_file(bin / "hostname.out", "e2e-host\n");
    // The lookup of claude fails, and the install has to succeed all the same.
    write_file(bin / "which.status", "1");
    const std::string real_before = read_file("/usr/local/bin/zuvod");

    // PATH holds only the scripted programs, so the machine's real systemctl is not found through
    // it.
    const Outcome r = run_isolated(t.path(), ZUVO_WITH_STAND_IN, "install --non-interactive --json",
                                   "PATH='" + bin.string() + "' HOME='" + home.string() +
                                       "' ZUVO_USER_SECRET=from-env");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path config = home / ".config/zuvo/config.toml";
    auto doc = toml::parse_file(config.string());
    // The token is not known beforehand, so it is taken from the written file and must match the
    // one printed.
    const std::string token = doc["token"].value_or(std::string());
    EXPECT_EQ(r.out, "{\"binary\":\"/usr/local/bin/zuvod\",\"bind\":\"0.0.0.0\",\"config\":\"" +
                         config.string() +
                         "\",\"node_name\":\"e2e-host\",\"port\":9178,\"token\":\"" + token +
                         "\"}\n");
    // The secret from the environment reaches the file but does not appear in the printed JSON.
    EXPECT_EQ(doc["user_secret"].value<std::string>(), "from-env");
    EXPECT_EQ(mode_of(config), 0600u);

    const fs::path keep = t.path() / "keep";
    EXPECT_EQ(read_file(keep / "zuvod"), read_file(ZUVO_STAND_IN_IMAGE));
    EXPECT_EQ(read_file(keep / "zuvod.mode"), "755\n");
    EXPECT_EQ(read_file(keep / "zuvod.service"), install::unit_text("/usr/local/bin/zuvod"));
    EXPECT_EQ(read_file(keep / "zuvod.service.mode"), "644\n");
    // The only entry is the binary itself, so no temporary file was left beside it.
    EXPECT_EQ(read_file(keep / "bin.list"), "zuvod\n");
    // Arguments are separated by tabs. The unit files are reloaded before the service is enabled,
    // and getent is not called because SUDO_USER is not passed to the tool.
    EXPECT_EQ(read_file(bin / "calls.log"),
              "hostname\nwhich\tclaude\nsystemctl\tdaemon-reload\nsystemctl\tenable\tzuvod\n");
    // The machine's own folder was not touched.
    EXPECT_EQ(read_file("/usr/local/bin/zuvod"), real_before);
}

#if !ZUVO_BUILD_HAS_IMAGE
TEST(InstallEndToEnd, AToolBuiltWithoutImageSaysSoAndInstallsNothing) {
    if (!private_mounts_available())
        GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir t;
    fs::create_directories(t.path() / "home");
    // PATH applies to the tool alone; the surrounding script still finds mount and cp. The error
    // has to appear without help from other programs.
    const Outcome r = run_isolated(t.path(), ZUVO_BINARY, "install --non-interactive",
                                   "PATH=/nonexistent HOME='" + (t.path() / "home").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: this build carries no daemon image: configure the build with "
                     "-DZUVO_DAEMON_IMAGE=<path of the zuvod executable> to embed one\n");
    // An empty listing shows that not even a partial file was put in place.
    EXPECT_EQ(read_file(t.path() / "keep/bin.list"), "");
    EXPECT_TRUE(fs::is_empty(t.path() / "home"));
}
#endif

TEST(InstallEndToEnd, HelpWarnsThatAnOptionSecretIsVisible) {
    TempDir t;
    // Help changes nothing on the machine, so it runs outside a namespace. Both output streams go
    // to one file, whichever the tool uses.
    const std::string cmd =
        std::string(ZUVO_BINARY) + " install --help >'" + (t.path() / "out").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string help = read_file(t.path() / "out");
    EXPECT_NE(help.find("visible to other users in the process list"), std::string::npos) << help;
    EXPECT_NE(help.find("--user-secret-stdin"), std::string::npos);
    EXPECT_NE(help.find("[env: KEPMAR_USER_SECRET]"), std::string::npos);
}

} // namespace
} // namespace zuvo::client::testing

namespace zuvo::client::testing {
namespace install_e2e_test {

TEST(CertEndToEnd, TheToolRunsTheCommandLocally) {
    TempDir t;
    const std::string missing = (t.path() / "none/config.toml").string();
    // Neither the config file nor its folder exists, and PATH leads nowhere, so the tool must find
    // the problem by itself and exit with 1. The message goes to the error stream and standard
    // output stays empty.
    const std::string cmd = std::string("env -i PATH=/nonexistent HOME='") + t.path().string() +
                            "' " + ZUVO_BINARY + " cert --config '" + missing + "' >'" +
                            (t.path() / "out").string() + "' 2>'" + (t.path() / "err").string() +
                            "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(read_file(t.path() / "out"), "");
    EXPECT_EQ(read_file(t.path() / "err"),
              "Error: no daemon config at " + missing +
                  " - run `zuvo install` first, or pass the correct config path\n");
}

} // namespace
} // namespace zuvo::client::testing
