/*
 * Starts the app's logging on a fake host and checks what reaches the disk, or which error comes
 * back when the folder is unusable. A successful init_logging replaces spdlog's process-wide
 * default logger, and the tests set real environment variables, so the fixture undoes both after
 * each test.
 */
#include "log/app_logging.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

namespace zuvo::app {
namespace app_logging_test {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempDir;

// Puts the previous default logger back, so that later tests still have one.
class AppLogging : public ::testing::Test {
protected:
    ~AppLogging() override {
        spdlog::set_default_logger(previous_);
        ::unsetenv("SPDLOG_LEVEL");
        ::unsetenv("CLICOLOR_FORCE");
    }

    TempDir dir;
    FakeHost fake;

private:
    // Initialised while the fixture is built, so it holds the logger from before the test body
    // calls init_logging.
    std::shared_ptr<spdlog::logger> previous_ = spdlog::default_logger();
};

TEST_F(AppLogging, TheFirstRecordNamesThePrivateFolderAndNoRecordHoldsEscapes) {
    fake.env["XDG_DATA_HOME"] = dir.path().string();
    ::setenv("CLICOLOR_FORCE", "1", 1);
    ::setenv("SPDLOG_LEVEL", "no-such-level", 1); // unreadable: the filter stays at info
    ASSERT_EQ(init_logging(fake.host()), std::nullopt);
    spdlog::debug("not written at info");
    spdlog::warn("second record");
    spdlog::shutdown(); // the writer thread finishes its queue before the file is read
    const fs::path folder = dir / "zuvo";
    const fs::path file = folder / "zuvo-app.log.2026-12-16"; // the fake clock's UTC date
    EXPECT_EQ(testing::mode_of(folder), 0700u);
    EXPECT_EQ(testing::mode_of(file), 0600u);
    const std::string text = testing::slurp(file);
    EXPECT_NE(text.find("info zuvo_app: logging initialized - log dir: " + folder.string()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("warning zuvo_app: second record"), std::string::npos) << text;
    EXPECT_EQ(text.find("not written"), std::string::npos) << text;
    // CLICOLOR_FORCE asks for colours even where output is no terminal; the file must still hold
    // no ESC byte.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(AppLogging, AnUnusableFolderIsReportedBeforeAnythingIsLogged) {
    // A regular file under the folder's name keeps the folder from being created.
    testing::spit(dir / "zuvo", "a file where the log folder belongs");
    fake.env["XDG_DATA_HOME"] = dir.path().string();
    const auto error = init_logging(fake.host());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("failed to open the log file: ")) << *error;
    EXPECT_NE(error->find((dir / "zuvo").string()), std::string::npos) << *error;
    // spdlog's built-in default logger has an empty name, which tells it from an installed one.
    EXPECT_EQ(spdlog::default_logger()->name(), ""); // nothing was installed
}

} // namespace
} // namespace zuvo::app
