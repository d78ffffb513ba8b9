/*
 * Runs the replacement of an installed executable by a staged one, followed by a restart through
 * exec or systemctl. The fixture keeps its state as files in a temporary folder: run() starts the
 * installed probe as a child, and the tests judge it by wait status, standard error, the probe's
 * run log and the fake systemctl's log. The last test calls replace_and_restart in the test
 * process itself, with inputs that fail before a restart. Cases that loop over real replacements
 * must call fresh() first, since a run consumes the staged file.
 */
#include <zuvo/util/self_replace.hpp>

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <functional>

#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zuvo::test::read_file;
using zuvo::test::write_file;

namespace self_replace_test {

// A copied probe program as the "installed" executable, a second copy (one byte longer, so the
// two can be told apart) as the staged replacement, and a fake systemctl first on PATH.
class SelfReplaceTest : public testing::Test {
protected:
    void SetUp() override { fresh(); }

    // Removes before it creates, because copy_file without an overwrite option fails on an
    // existing file, and a log left by an earlier case would be taken for this one's.
    void fresh() {
        for (const auto &p : {target(), staged(), log(), systemctl_log(), dir() / "bin"})
            fs::remove_all(p);
        fs::copy_file(ZUVO_TEST_PROBE, target());
        fs::copy_file(ZUVO_TEST_PROBE, staged());
        std::ofstream(staged(), std::ios::app) << '\n';
        fs::permissions(staged(), fs::perms(0755));
        fs::create_directories(dir() / "bin");
        // The script writes its arguments to a .tmp file and then renames it, so the log appears
        // only once complete. A test that polls for the file can therefore read it at once.
        write_file(dir() / "bin" / "systemctl",
                   "#!/bin/sh\necho \"$@\" > \"$FAKE_SYSTEMCTL_LOG.tmp\"\n"
                   "mv \"$FAKE_SYSTEMCTL_LOG.tmp\" \"$FAKE_SYSTEMCTL_LOG\"\n");
        // write_file creates the script without execute permission, so it has to be added here.
        fs::permissions(dir() / "bin" / "systemctl", fs::perms(0755));
    }

    fs::path dir() const { return tmp_.path(); }
    fs::path target() const { return dir() / "app"; }
    fs::path staged() const { return dir() / "app.new"; }
    fs::path log() const { return dir() / "runs.log"; }
    fs::path systemctl_log() const { return dir() / "systemctl.log"; }

    // Runs the installed program; returns its wait status.
    int run(const std::vector<std::string> &argv, std::vector<std::string> extra_env = {}) {
        // The child gets exactly these variables and inherits none, so an INVOCATION_ID in the
        // environment of the test run itself cannot change which restart path is taken.
        std::vector<std::string> env{
            "PATH=" + (dir() / "bin").string() + ":/usr/bin:/bin", "PROBE_LOG=" + log().string(),
            "PROBE_STAGED=" + staged().string(), "FAKE_SYSTEMCTL_LOG=" + systemctl_log().string(),
            "PROBE_SYSTEM_BIN=" + (dir() / "bin").string()};
        // The test's own settings come first, so they win over the defaults above.
        env.insert(env.begin(), extra_env.begin(), extra_env.end());
        return zuvo::test::run_program(target().string(), argv, env, dir() / "stderr.txt");
    }

    zuvo::test::TempDir tmp_;
};

TEST_F(SelfReplaceTest, ReExecutesTheNewFileWithTheSameArguments) {
    // Read before any run, because the staged file is gone afterwards. It holds for every case, as
    // fresh() always builds a staged file of the same size.
    const auto new_size = fs::file_size(staged());
    struct Case {
        const char *name;
        std::vector<std::string> argv;
        std::vector<std::string> env;
        std::string runs; // the two runs' records
    };
    // The program name counts in argc but is not listed: "app", "a", "" and "b c" give argc=4 and
    // three bracketed values. The empty argument must survive as [], and the line appears twice,
    // once for each run.
    const Case cases[] = {
        {"plain", {"app", "a", "", "b c"}, {}, "argc=4 [a] [] [b c]\nargc=4 [a] [] [b c]\n"},
        {"service name without INVOCATION_ID",
         {"app", "x"},
         {"PROBE_SERVICE=zuvo-test"},
         "argc=2 [x]\nargc=2 [x]\n"},
        {"only a program name", {"app"}, {}, "argc=1\nargc=1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Exec keeps the process id, so this one wait covers both runs and the status is that of
        // the re-executed program.
        int status = run(c.argv, c.env);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << read_file(dir() / "stderr.txt");
        EXPECT_EQ(read_file(log()), c.runs);
        EXPECT_EQ(fs::file_size(target()), new_size);
        EXPECT_FALSE(fs::exists(staged()));
        EXPECT_FALSE(fs::exists(systemctl_log()));
    }
}

// With a service name and INVOCATION_ID both set, the file is still replaced but the restart is
// left to systemctl, so the probe logs a single run.
TEST_F(SelfReplaceTest, ServiceManagerRestartsTheUnit) {
    // INVOCATION_ID only has to be present, even empty.
    int status = run({"app", "serve"}, {"PROBE_SERVICE=zuvo-test", "INVOCATION_ID="});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir() / "stderr.txt");
    EXPECT_EQ(read_file(log()), "argc=2 [serve]\n"); // not re-executed
    EXPECT_FALSE(fs::exists(staged()));
    // systemctl was started without waiting for it; give it a moment to finish.
    for (int i = 0; i < 500 && !fs::exists(systemctl_log()); ++i)
        std::this_thread::sleep_for(10ms);
    // If the log never appears, the loop gives up after about 5 seconds (500 waits of 10 ms) and
    // read_file returns an empty text, which fails here.
    EXPECT_EQ(read_file(systemctl_log()), "--no-block restart zuvo-test.service\n");
}

// systemctl comes from the system's folders only: one first on the search path is not run, and
// without one the program restarts itself.
TEST_F(SelfReplaceTest, ASystemctlOnTheSearchPathIsNeverRun) {
    // An empty folder stands in for the system's, while the fake systemctl stays first on PATH.
    fs::create_directories(dir() / "empty");
    int status = run({"app", "serve"}, {"PROBE_SERVICE=zuvo-test", "INVOCATION_ID=",
                                        "PROBE_SYSTEM_BIN=" + (dir() / "empty").string()});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir() / "stderr.txt");
    EXPECT_EQ(read_file(log()), "argc=2 [serve]\nargc=2 [serve]\n"); // re-executed
    // There is no event to wait for when nothing should happen. The pause gives a systemctl
    // started by mistake time to write its log before its absence is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(systemctl_log()));
}

TEST_F(SelfReplaceTest, FailedExecIsReportedAfterTheRename) {
    // The file exists and is executable, so it passes the checks on the staged file, but exec
    // fails with "No such file or directory" because its interpreter is missing.
    write_file(staged(), "#!/nonexistent/interpreter\n");
    fs::permissions(staged(), fs::perms(0755));
    int status = run({"app"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(read_file(dir() / "stderr.txt"), "self_replace: exec failed for " +
                                                   target().string() +
                                                   ": No such file or directory\n");
    // The rename comes before the exec, so the new content stays installed although it could not
    // be started.
    EXPECT_EQ(read_file(target()), "#!/nonexistent/interpreter\n");
}

TEST_F(SelfReplaceTest, NothingIsReplacedWhenTheStagedFileIsUnusable) {
    // Read once for all cases, since the loop rebuilds only the staged file and the target must
    // never change.
    const std::string old = read_file(target());
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string message;
    };
    // The folder case shows that permission bits alone do not decide: a folder normally has
    // execute bits, yet it must be refused.
    const Case cases[] = {
        {"not executable", [&] { fs::permissions(staged(), fs::perms(0644)); },
         "staged file " + staged().string() + " is not an executable file"},
        {"missing", [&] { fs::remove(staged()); }, "staged executable " + staged().string()},
        {"a folder",
         [&] {
             fs::remove(staged());
             fs::create_directory(staged());
         },
         "staged file " + staged().string() + " is not an executable file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all accepts whatever the previous case left, whether a file, a folder or nothing.
        fs::remove_all(staged());
        fs::copy_file(ZUVO_TEST_PROBE, staged());
        c.prepare();
        auto error =
            zuvo::util::self_replace::replace_and_restart(target(), staged(), std::nullopt);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(read_file(target()), old);
    }

    // A failed rename (target folder missing) is reported too, and the staged file stays.
    fs::remove_all(staged());
    fs::copy_file(ZUVO_TEST_PROBE, staged());
    // The staged file is valid this time, so the error comes from the rename itself, and joined()
    // carries the system's reason after the context.
    auto missing_dir = dir() / "no-such-dir" / "app";
    auto error = zuvo::util::self_replace::replace_and_restart(missing_dir, staged(), std::nullopt);
    EXPECT_EQ(error.joined(), "replacing " + missing_dir.string() + " with " + staged().string() +
                                  ": No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(staged()));
}

} // namespace
