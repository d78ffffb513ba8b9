// The folders that hold tokens, logs and the page's stored data end closed to everyone but
// their owner, whatever they were found open to: the group alone, others alone, or both, to
// read, write or only enter.
#include "commands/file_commands.hpp"
#include "local/profiles.hpp"
#include "log/app_log.hpp"
#include "shell/web_data.hpp"
#include "support.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <fstream>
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
    const WebDataDirs web =
        web_data_dirs(dir.path() / "home/.local/share", dir.path() / "home/.cache");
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
        {"web view's data folder prepared", web.data,
         [&] { return bool(prepare_web_data_dirs(web)); }},
        {"web view's cache folder prepared", web.cache,
         [&] { return bool(prepare_web_data_dirs(web)); }},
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

// The web view's folders keep the place WebKit gave them, and are made private when new; a
// file in place of one is an error that names it.
TEST_F(PrivateFolders, TheWebViewsFoldersKeepTheirPlaceAndAreMadePrivateWhenNew) {
    const WebDataDirs web =
        web_data_dirs(dir.path() / "home/.local/share", dir.path() / "home/.cache");
    EXPECT_EQ(web.data, dir.path() / "home/.local/share/zuvo-app");
    EXPECT_EQ(web.cache, dir.path() / "home/.cache/zuvo-app");
    ASSERT_TRUE(prepare_web_data_dirs(web));
    EXPECT_EQ(testing::mode_of(web.data), 0700u);
    EXPECT_EQ(testing::mode_of(web.cache), 0700u);

    fs::remove(web.cache);
    std::ofstream(web.cache) << "not a folder";
    auto r = prepare_web_data_dirs(web);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cannot prepare the web view's folder " + web.cache.string());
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
