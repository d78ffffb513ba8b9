// The folders that hold tokens and logs end closed to everyone but their owner, whatever they
// were found open to: the group alone, others alone, or both, to read, write or only enter.
#include "commands/file_commands.hpp"
#include "local/profiles.hpp"
#include "log/app_log.hpp"
#include "support.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app {
namespace private_folders_test {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempDir;

// Nearly safe starting states first: open to the group only, or to others only.
constexpr mode_t found_open[] = {0750, 0770, 0710, 0740, 0705, 0701, 0755, 0777};

class PrivateFolders : public ::testing::Test {
protected:
    void SetUp() override {
        detail::reset_app_config_dir_for_tests();
        fake.home = dir.path() / "home";
        fake.env["TMPDIR"] = (dir.path() / "tmp").string();
        fs::create_directories(dir.path() / "tmp");
    }
    void TearDown() override { detail::reset_app_config_dir_for_tests(); }

    TempDir dir;
    FakeHost fake;
};

// Each folder the app narrows, with the step that finds it open and must narrow it.
TEST_F(PrivateFolders, EachProtectedFolderIsNarrowedToItsOwner) {
    const fs::path config = dir.path() / "home/.config/zuvo";
    const fs::path data = dir.path() / "home/.local/share/zuvo";
    struct Row {
        const char* name;
        fs::path folder;
        std::function<bool()> step;
    };
    const std::vector<Row> rows = {
        {"profiles saved", config, [&] { return bool(save_profiles(fake.host(), {})); }},
        {"log folder prepared", data, [&] { return bool(prepare_log_dir(fake.host())); }},
        {"config folder opened", config,
         [&] { return bool(open_folder(fake.host(), Folder::config)); }},
        {"log folder opened", data, [&] { return bool(open_folder(fake.host(), Folder::log)); }},
    };
    for (const auto& row : rows) {
        for (const mode_t mode : found_open) {
            SCOPED_TRACE(fmt::format("{}, found {:04o}", row.name, mode));
            fs::create_directories(row.folder);
            ASSERT_EQ(::chmod(row.folder.c_str(), mode), 0);
            ASSERT_TRUE(row.step());
            EXPECT_EQ(testing::mode_of(row.folder), 0700u);
        }
    }
}

// Without a home the log goes to a per-user folder under TMPDIR; found open, it is narrowed
// and used, not passed over for a fresh one.
TEST_F(PrivateFolders, TheTemporaryLogFolderIsNarrowedToItsOwner) {
    FakeHost homeless;
    homeless.env = fake.env;
    const fs::path own = dir.path() / "tmp" / fmt::format("zuvo-logs-{}", ::geteuid());
    for (const mode_t mode : found_open) {
        SCOPED_TRACE(fmt::format("found {:04o}", mode));
        fs::create_directories(own);
        ASSERT_EQ(::chmod(own.c_str(), mode), 0);
        auto got = prepare_log_dir(homeless.host());
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, own);
        EXPECT_EQ(testing::mode_of(own), 0700u);
    }
}

// The clipboard's staging folder is shared ground: one found open to anyone else, even the
// group alone, is refused rather than used.
TEST_F(PrivateFolders, AClipboardStagingFolderOpenToAnyoneElseIsRefused) {
    const fs::path own = dir.path() / "tmp" / fmt::format("zuvo-clipboard-{}", ::geteuid());
    ASSERT_TRUE(commands::clipboard_staging_dir(fake.host()));
    for (const mode_t mode : found_open) {
        SCOPED_TRACE(fmt::format("found {:04o}", mode));
        ASSERT_EQ(::chmod(own.c_str(), mode), 0);
        auto got = commands::clipboard_staging_dir(fake.host());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), own.string() + " is not a private folder of this user");
    }
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    EXPECT_EQ(commands::clipboard_staging_dir(fake.host()).value(), own);
}

} // namespace private_folders_test
} // namespace zuvo::app
