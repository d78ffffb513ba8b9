#include "app_logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/zuvo-app-log-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

void set(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

} // namespace

TEST(AppLogging, LogDirectoryFollowsDataHomeThenHomeThenTemp) {
    struct Case {
        const char* data_home;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/data", "/home/u", "/data/zuvo"},
        {"", "/home/u", "/home/u/.local/share/zuvo"},
        {"relative", "/home/u", "/home/u/.local/share/zuvo"},
        {nullptr, "/home/u", "/home/u/.local/share/zuvo"},
        {nullptr, nullptr, "/tmp/zuvo-logs"},
    };
    set("TMPDIR", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        set("XDG_DATA_HOME", c.data_home);
        set("HOME", c.home);
        EXPECT_EQ(zuvo::app::log_directory(), fs::path(c.expected));
    }
}

TEST(AppLogging, WritesTheDaysFileWithoutColourEvenWhenColourIsForced) {
    TempDir tmp;
    set("XDG_DATA_HOME", tmp.path.c_str());
    set("CLICOLOR_FORCE", "1");
    ASSERT_FALSE(zuvo::app::init_logging().has_value());
    spdlog::warn("second record");
    spdlog::shutdown();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(tmp.path / "zuvo"))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind("zuvo-app.log.20", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string("zuvo-app.log.YYYY-MM-DD").size());
    std::stringstream text;
    text << std::ifstream(files[0]).rdbuf();
    EXPECT_NE(text.str().find("info zuvo_app: logging initialized - log dir: " +
                              (tmp.path / "zuvo").string()),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("warning zuvo_app: second record"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find('\x1b'), std::string::npos);
}

TEST(AppLogging, AnUnusableLogFolderIsReportedBeforeAnything) {
    TempDir tmp;
    std::ofstream(tmp.path / "zuvo") << "a file where the folder should be";
    set("XDG_DATA_HOME", tmp.path.c_str());
    const auto error = zuvo::app::init_logging();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("failed to open the log file in " + (tmp.path / "zuvo").string()),
              std::string::npos)
        << *error;
}
