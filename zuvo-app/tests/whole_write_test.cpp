// Files the app keeps are replaced whole: a write that fails after the new text began leaves
// the previous file exactly as it was and nothing beside it.
#include "local/profiles.hpp"
#include "local/project_data.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <set>
#include <sys/resource.h>

namespace zuvo::app {
namespace whole_write_test {

using testing::FakeHost;
using testing::TempDir;
namespace fs = std::filesystem;

// Files may grow to `bytes` at most while it lives: a longer write fails with EFBIG part way.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is lowered, because its default action ends the process;
    // once ignored, an oversized write returns an error the code under test can handle.
    explicit FileSizeLimit(rlim_t bytes) {
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise
        // the soft one again without privileges.
        rlimit now = old_;
        now.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &now), 0);
    }
    // The limit goes back first, so no write meets the small limit with the old signal action in
    // force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }

private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
};

// Lists direct entries only and throws if the directory is missing. The set makes two listings
// comparable, as directory order is unspecified.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

struct Writer {
    const char* name;
    // Writes a small file, then (under the size limit) a large one.
    std::function<util::Result<void>(const Host&, const fs::path& dir, bool large)> write;
    // Relative to the temporary directory of the round; it must name the file that `write`
    // produces, as the test reads it back.
    const char* file;
};

TEST(WholeWrite, FailedWriteKeepsThePreviousFile) {
    // Must outgrow the limit set below: a first file of 200 bytes gives a limit of 1224, which
    // 8192 bytes cannot fit.
    const std::string big(8192, 'x');
    const Writer writers[] = {
        {"profiles",
         [&](const Host& host, const fs::path&, bool large) {
             return save_profiles(host, {ConnectionProfile{"a", {}, {}, large ? big : "t"}});
         },
         "home/.config/zuvo/profiles.json"},
        {"command history",
         [&](const Host& host, const fs::path& dir, bool large) {
             ProjectUiStateStore store(dir / "cfg/project-ui-state.json", host);
             return store.save_project_command_usage(
                 "p", {ProjectCommandUsageEntry{large ? big : "ls", 1, false}});
         },
         "cfg/project-ui-state.json"},
        {"project runners",
         [&](const Host& host, const fs::path& dir, bool large) {
             ProjectUiStateStore store(dir / "cfg/project-ui-state.json", host);
             return store.save_project_runners(
                 "p", {ProjectRunnerEntry{"custom:x", "x", large ? big : "make", "", true, true}});
         },
         "cfg/project-ui-state.json"},
        {"project use",
         [&](const Host& host, const fs::path& dir, bool large) -> util::Result<void> {
             ProjectUiStateStore store(dir / "cfg/project-ui-state.json", host);
             auto r = store.record_project_usage(large ? big : "p", 5);
             if (!r)
                 return std::move(r.error());
             return {};
         },
         "cfg/project-ui-state.json"},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        // Each round has its own home, so the config directory state is reset before it and once
        // more after the loop.
        detail::reset_app_config_dir_for_tests();
        TempDir dir;
        FakeHost fake;
        fake.home = dir.path() / "home";
        const Host host = fake.host();
        ASSERT_TRUE(w.write(host, dir.path(), false));
        const fs::path file = dir.path() / w.file;
        const std::string before = testing::slurp(file);
        ASSERT_FALSE(before.empty());
        const auto names = names_in(file.parent_path());
        {
            // The limit covers the whole process, so its block holds just the failing write and
            // ends before the files are read back.
            FileSizeLimit limit(before.size() + 1024);
            EXPECT_FALSE(w.write(host, dir.path(), true));
        }
        EXPECT_EQ(testing::slurp(file), before);
        // A temporary file left behind by the failed write would show up here as an extra name.
        EXPECT_EQ(names_in(file.parent_path()), names);
    }
    detail::reset_app_config_dir_for_tests();
}

} // namespace
} // namespace zuvo::app
