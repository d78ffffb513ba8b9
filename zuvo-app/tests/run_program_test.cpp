// Starting other programs: only the absolute folders of a search path count (a relative entry
// is the working folder, where anyone may have planted a program), pkexec, sudo and systemctl
// come only from the system folders, and every run ends by its deadline with whatever it
// started.
#include "discovery/tailscale.hpp"
#include "local/local_daemon.hpp"
#include "support.hpp"

#include <zuvo/util/program_path.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace zuvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_program(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms(0755));
}

// Runs the body in `dir` as the working folder, and goes back.
struct InFolder {
    explicit InFolder(const fs::path& dir) : before(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before); }
    fs::path before;
};

struct PathValue {
    explicit PathValue(const std::string& value) {
        if (const char* p = std::getenv("PATH"))
            before = p;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathValue() { ::setenv("PATH", before.c_str(), 1); }
    std::string before;
};

TEST(ProgramLookup, RelativeSearchPathEntriesAreNeverSearched) {
    testing::TempDir t;
    const fs::path work = t.path() / "work", sys = t.path() / "sys";
    // Planted where a relative entry points: the working folder and a folder below it.
    write_program(work / "tool", "#!/bin/sh\necho planted\n");
    write_program(work / "bin" / "tool", "#!/bin/sh\necho planted\n");
    write_program(sys / "tool", "#!/bin/sh\necho system\n");
    InFolder here(work);
    const struct {
        std::string search_path;
        bool finds_system;
    } cases[] = {
        {".", false},
        {"", false},
        {":", false},
        {"bin", false},
        {"./bin", false},
        {".:" + sys.string(), true},
        {"bin::" + sys.string(), true},
        {":" + sys.string() + ":.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("PATH=" + c.search_path);
        const std::optional<fs::path> want =
            c.finds_system ? std::optional<fs::path>(sys / "tool") : std::nullopt;
        EXPECT_EQ(util::find_program_in("tool", c.search_path), want);
        testing::FakeHost fake;
        fake.env["PATH"] = c.search_path;
        EXPECT_EQ(find_program(fake.host(), "tool"), want);
        // The discovery tools run the file the lookup found.
        EXPECT_EQ(discovery::run_tool("tool", {}, c.search_path, 5s),
                  c.finds_system ? std::optional<std::string>("system\n") : std::nullopt);
        // The app's own start of a helper (the file opener) takes the process's PATH.
        PathValue path(c.search_path);
        const auto started = Host::system().spawn_detached("tool", "x");
        EXPECT_EQ(static_cast<bool>(started), c.finds_system);
    }
    // A relative name with a slash is not looked up from here either.
    EXPECT_EQ(util::find_program_in("bin/tool", sys.string()), std::nullopt);
    EXPECT_EQ(util::find_program_in("./tool", sys.string()), std::nullopt);
}

TEST(ProgramLookup, ElevationAndServiceProgramsComeOnlyFromTheSystemFolders) {
    testing::TempDir t;
    const fs::path user_bin = t.path() / "user-bin", sys = t.path() / "sys";
    fs::create_directories(sys);
    for (const char* name : {"pkexec", "sudo", "systemctl", "tool"})
        write_program(user_bin / name, "#!/bin/sh\necho planted\n");
    testing::FakeHost fake;
    fake.env["PATH"] = user_bin.string();
    LocalDaemonPlaces places;
    places.system_bin = {sys};
    set_local_daemon_places_for_tests(places);
    for (const char* name : {"pkexec", "sudo", "systemctl"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find_program(fake.host(), name), std::nullopt);
        const auto r = run_program(fake.host(), name, {}, quick_run_limit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), std::string(name) + ": not found");
        write_program(sys / name, "#!/bin/sh\necho system\n");
        EXPECT_EQ(find_program(fake.host(), name), sys / name);
    }
    // Any other program still comes from the search path.
    EXPECT_EQ(find_program(fake.host(), "tool"), user_bin / "tool");
    set_local_daemon_places_for_tests({});
}

bool process_gone(pid_t pid) {
    // Gone, or a zombie left for its new parent to reap.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(RunProgram, ARunEndsByItsDeadlineWithWhatItStarted) {
    testing::TempDir t;
    const fs::path pid_file = t.path() / "child.pid";
    // It starts a child that holds the outputs, reads none of its input and never ends.
    write_program(t.path() / "hang",
                  "#!/bin/sh\nsleep 60 &\necho $! > " + pid_file.string() + "\nsleep 60\n");
    write_program(t.path() / "copy", "#!/bin/sh\nexec cat\n");
    testing::FakeHost fake;
    fake.env["PATH"] = t.path().string() + ":/usr/bin:/bin";
    const std::string input(1 << 20, 'x'); // more than a pipe holds
    const auto started = std::chrono::steady_clock::now();
    const auto r = run_program(fake.host(), "hang", {}, 1s, input);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "hang did not finish within 1 s and was stopped");
    EXPECT_LT(took, 20s);
    std::string child;
    std::ifstream(pid_file) >> child;
    ASSERT_FALSE(child.empty());
    const pid_t pid = std::stoi(child);
    for (int i = 0; i < 200 && !process_gone(pid); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(pid)) << "the child it started still runs";
    if (!process_gone(pid))
        ::kill(pid, SIGKILL);

    // A program that takes its input and ends in time gives its output and status.
    const auto copied = run_program(fake.host(), "copy", {}, 20s, input);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(copied->status, 0);
    EXPECT_EQ(copied->out.size(), input.size());
    EXPECT_EQ(copied->out, input);
}

} // namespace
} // namespace zuvo::app
