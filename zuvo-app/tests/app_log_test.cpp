/*
 * Covers the app's dated log files from writing to deletion: a spdlog sink with an injected clock,
 * the choice and protection of the folder, reading back the newest lines, clearing, and opening
 * the folder. Files live in temporary directories, and a fake host supplies the home, environment,
 * time and program starts. AppLogFiles points one such host at one directory, writes dated files
 * there and reads them through the same host. The last test replaces spdlog's process-wide default
 * logger and has to put it back.
 */
#include "commands/dispatcher.hpp"
#include "log/app_log.hpp"
#include "support.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo::app {
namespace app_log_test {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::FakeHost;
using testing::TempDir;

TEST(DailyFileSink, RotatesAtTheUtcDateWithPrivateFiles) {
    TempDir dir;
    system_clock::time_point now = sys_days{year{2026} / 3 / 9} + hours{23} + minutes{59};
    // The lambda captures now by reference, so assigning to now moves the sink's clock and no test
    // has to wait for midnight.
    auto sink = std::make_shared<DailyFileSink>(dir.path(), [&] { return now; });
    spdlog::logger log("test", sink);
    log.set_pattern("%v");
    log.info("late on the 9th");
    now += minutes{2}; // past midnight UTC
    log.info("early on the 10th");
    log.info("still the 10th");
    // At 01:00 on the 9th the record goes back to the 9th's file. The line already there survives,
    // so a file that exists is appended to, not truncated.
    now = sys_days{year{2026} / 3 / 9} + hours{1};
    log.info("clock went back");

    EXPECT_EQ(testing::slurp(dir / "zuvo-app.log.2026-03-09"),
              "late on the 9th\nclock went back\n");
    EXPECT_EQ(testing::slurp(dir / "zuvo-app.log.2026-03-10"),
              "early on the 10th\nstill the 10th\n");
    EXPECT_EQ(testing::mode_of(dir / "zuvo-app.log.2026-03-10"), 0600u);
}

// A daemon's text (a session name, an error, a leader's address) goes into records as it came:
// a line break in it must not start a record of its own, nor an escape sequence reach a terminal
// that shows the file.
TEST(DailyFileSink, DaemonTextStaysInsideItsRecord) {
    TempDir dir;
    const auto now = sys_days{year{2026} / 3 / 9} + hours{12};
    auto sink = std::make_shared<DailyFileSink>(dir.path(), [&] { return now; });
    spdlog::logger log("test", sink);
    log.set_pattern("%l: %v");
    log.info("session {} created", "evil\nerror: forged\r\x1b[2J\tx\xc2\x9b");
    // The bytes c3 a9 encode an ordinary letter and must pass unchanged: escaping goes by the
    // decoded character, not by bytes above 7f.
    log.warn("leader at {}", "caf\xc3\xa9:9000");

    EXPECT_EQ(testing::slurp(dir / "zuvo-app.log.2026-03-09"),
              "info: session evil\\u{a}error: forged\\u{d}\\u{1b}[2J\\u{9}x\\u{9b} created\n"
              "warning: leader at caf\xc3\xa9:9000\n");
}

TEST(DailyFileSink, OpenNowReportsAnUnwritableFolder) {
    TempDir dir;
    // A regular file where the folder belongs makes the open fail even for root, whom a read-only
    // folder would not stop.
    testing::spit(dir / "file", "x");
    DailyFileSink sink(dir / "file", [] { return system_clock::now(); });
    EXPECT_FALSE(sink.open_now());
}

TEST(LogDir, DataFolderIsMadePrivate) {
    TempDir dir;
    FakeHost fake;
    fake.home = dir.path();
    auto d = prepare_log_dir(fake.host());
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, dir / ".local/share/zuvo");
    EXPECT_EQ(testing::mode_of(*d), 0700u);
    // Opened to everyone, the folder already exists at the next call, which must narrow it and not
    // merely set the mode on creation.
    fs::permissions(*d, fs::perms::all);
    ASSERT_TRUE(prepare_log_dir(fake.host()));
    EXPECT_EQ(testing::mode_of(*d), 0700u);
}

TEST(LogDir, WithoutHomeAPrivatePerUserTempFolderNeverASharedOne) {
    TempDir tmp;
    FakeHost fake; // no home
    fake.env["TMPDIR"] = tmp.path().string();
    // The effective user id in the name keeps the folders of two users apart in a temp directory
    // they share.
    const fs::path expected = tmp / ("zuvo-logs-" + std::to_string(::geteuid()));
    auto d = prepare_log_dir(fake.host());
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, expected);
    EXPECT_EQ(testing::mode_of(*d), 0700u);
    EXPECT_EQ(prepare_log_dir(fake.host()).value(), expected); // found again

    // The name taken by a link (someone else's trap): a fresh private folder instead.
    fs::remove(expected);
    fs::create_directory(tmp / "elsewhere");
    // The link leads to a real directory, so a check that followed links would accept it.
    fs::create_directory_symlink(tmp / "elsewhere", expected);
    auto other = prepare_log_dir(fake.host());
    ASSERT_TRUE(other);
    EXPECT_NE(*other, expected);
    EXPECT_TRUE(other->filename().string().starts_with("zuvo-logs-"));
    // lstat does not follow links, so S_ISDIR holds only if the returned path is itself a
    // directory.
    struct stat st {};
    ASSERT_EQ(::lstat(other->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

class AppLogFiles : public ::testing::Test {
protected:
    AppLogFiles() { fake.home = dir.path(); }
    // Spelled out by hand, not asked from the code under test, so a change of the default folder
    // shows up as a failure.
    fs::path data() const { return dir / ".local/share/zuvo"; }
    // Lines are numbered from first, so an expected line tells its file and position. They end in
    // CRLF, and the expected texts hold neither character: the reader has to strip both.
    void write_log(const std::string& date, int first, int count) {
        std::string text;
        for (int i = first; i < first + count; ++i)
            text += date + " line " + std::to_string(i) + "\r\n";
        testing::spit(data() / ("zuvo-app.log." + date), text);
    }
    // A failed read is recorded as a test failure with its message and gives an empty list, so the
    // value of a failed result is never touched.
    std::vector<std::string> read(std::optional<std::uint32_t> limit) {
        auto r = read_app_log(fake.host(), limit);
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r ? *r : std::vector<std::string>{};
    }
    TempDir dir;
    FakeHost fake;
};

TEST_F(AppLogFiles, MissingFolderOrFiles) {
    EXPECT_EQ(read(std::nullopt), std::vector<std::string>{"(no app log directory found)"});
    // Clearing a folder that does not exist counts as success, as there is nothing left to delete.
    EXPECT_TRUE(clear_app_log(fake.host()));
    testing::spit(data() / "zuvo-app.log", "no date: not a log file");
    testing::spit(data() / "other.txt", "x");
    EXPECT_EQ(read(std::nullopt), std::vector<std::string>{"(no app log files found)"});
    // Without a home there is no folder to look in. That is an error, unlike the two cases above,
    // which succeed with a placeholder line.
    FakeHost homeless;
    EXPECT_EQ(read_app_log(homeless.host(), 1).error().message(),
              "could not determine data directory");
    EXPECT_EQ(clear_app_log(homeless.host()).error().message(),
              "could not determine data directory");
}

TEST_F(AppLogFiles, NewestLinesAcrossFilesInFileOrder) {
    write_log("2026-03-08", 0, 20);
    write_log("2026-03-09", 100, 4);
    // The newer file gives its 4 lines, 100 to 103, and the other 6 are the end of the older one,
    // 14 to 19. The result runs from oldest to newest.
    auto lines = read(10);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "2026-03-08 line 14");
    EXPECT_EQ(lines[5], "2026-03-08 line 19");
    EXPECT_EQ(lines.back(), "2026-03-09 line 103");
    EXPECT_TRUE(read(0).empty());
}

TEST_F(AppLogFiles, DefaultLimitIs500) {
    write_log("2026-03-07", 0, 400);
    write_log("2026-03-08", 400, 400);
    // Of 800 lines the newest 500 leave out the first 300: 100 lines come from the older file and
    // 400 from the newer.
    auto lines = read(std::nullopt);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "2026-03-07 line 300");
    EXPECT_EQ(lines.back(), "2026-03-08 line 799");
}

// A daemon's request reads today's file only, at most 500 lines of it, whatever it asks.
TEST_F(AppLogFiles, DaemonGetsAtMost500LinesOfTodaysFile) {
    using namespace std::chrono;
    // The host's clock decides which file is today's. The file of the 8th stays on disk
    // throughout, so an answer that reached into it would show.
    fake.now = sys_days{year{2026} / 3 / 9} + hours{10};
    write_log("2026-03-08", 0, 20);
    write_log("2026-03-09", 100, 700);
    auto lines = read_app_log_for_daemon(fake.host(), 4294967295u);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 500u);
    EXPECT_EQ(lines->front(), "2026-03-09 line 300");
    EXPECT_EQ(lines->back(), "2026-03-09 line 799");
    fs::remove(data() / "zuvo-app.log.2026-03-09");
    // Three lines are fewer than the cap, and the answer stays that short instead of being filled
    // up from yesterday's file.
    write_log("2026-03-09", 0, 3);
    EXPECT_EQ(
        read_app_log_for_daemon(fake.host(), std::nullopt).value(),
        (std::vector<std::string>{"2026-03-09 line 0", "2026-03-09 line 1", "2026-03-09 line 2"}));
    EXPECT_EQ(read_app_log_for_daemon(fake.host(), 1).value(),
              std::vector<std::string>{"2026-03-09 line 2"});
    // Yesterday's file is not today's.
    fs::remove(data() / "zuvo-app.log.2026-03-09");
    EXPECT_EQ(read_app_log_for_daemon(fake.host(), 5).value(),
              std::vector<std::string>{"(no app log files found)"});
}

TEST_F(AppLogFiles, InvalidUtf8FailsOnlyWhenReached) {
    write_log("2026-03-09", 0, 5);
    testing::spit(data() / "zuvo-app.log.2026-03-01", "bad \xff\n");
    EXPECT_EQ(read(5).size(), 5u); // the old file is never opened
    // The sixth line can only come from the older file, whose byte ff never occurs in UTF-8. The
    // whole read then fails, and the five good lines are not returned.
    auto r = read_app_log(fake.host(), 6);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to read " +
                                       (data() / "zuvo-app.log.2026-03-01").string() +
                                       ": stream did not contain valid UTF-8");
}

TEST_F(AppLogFiles, ClearDeletesOnlyLogFilesAndNamesThoseThatStay) {
    write_log("2026-03-08", 0, 1);
    write_log("2026-03-09", 0, 1);
    testing::spit(data() / "keep.txt", "x");
    fs::create_directories(data() / "zuvo-app.log.2026-03-10/inside"); // cannot be unlinked
    auto r = clear_app_log(fake.host());
    // One entry that cannot be deleted makes the result an error but does not stop the rest: both
    // real log files are gone below.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to delete " +
                                       (data() / "zuvo-app.log.2026-03-10").string() +
                                       ": Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(data() / "zuvo-app.log.2026-03-08"));
    EXPECT_FALSE(fs::exists(data() / "zuvo-app.log.2026-03-09"));
    EXPECT_TRUE(fs::exists(data() / "keep.txt"));
}

// The folders holding tokens and logs are made private, and narrowed when found open.
TEST_F(AppLogFiles, OpenFolderKeepsBothFoldersPrivate) {
    for (const auto which : {Folder::config, Folder::log}) {
        const fs::path folder = which == Folder::config ? dir / ".config/zuvo" : data();
        SCOPED_TRACE(folder.string());
        // Starting without the folder makes the first call create it; the second call meets one
        // that exists with mode 0755.
        fs::remove_all(folder);
        ASSERT_TRUE(open_folder(fake.host(), which));
        EXPECT_EQ(testing::mode_of(folder), 0700u);
        ::chmod(folder.c_str(), 0755);
        ASSERT_TRUE(open_folder(fake.host(), which));
        EXPECT_EQ(testing::mode_of(folder), 0700u);
    }
}

TEST_F(AppLogFiles, OpenFolderCreatesItAndFallsBackToOpen) {
    auto r = open_folder(fake.host(), Folder::log);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, data().string());
    EXPECT_TRUE(fs::is_directory(data()));
    ASSERT_EQ(fake.spawned->size(), 1u);
    EXPECT_EQ((*fake.spawned)[0].program, "xdg-open");

    // With only open startable, the call has to go on to it after xdg-open.
    fake.startable = {"open"};
    auto c = open_folder(fake.host(), Folder::config);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (dir / ".config/zuvo").string());
    EXPECT_EQ(fake.spawned->back().program, "open");
    EXPECT_EQ(fake.spawned->back().arg, *c);

    fake.startable = {};
    EXPECT_EQ(open_folder(fake.host(), Folder::config).error().message(),
              "failed to open folder: No such file or directory (os error 2)");
    FakeHost homeless;
    EXPECT_EQ(open_folder(homeless.host(), Folder::config).error().message(),
              "could not determine config directory");
}

// No log record of the dispatcher holds what the page sent: tokens, keys, keystrokes.
TEST(LogRecords, CommandsNeverLogTheirArguments) {
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    // At trace level no record is filtered out, so the search at the end covers the most detailed
    // ones too.
    logger->set_level(spdlog::level::trace);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);

    TempDir dir;
    FakeHost fake;
    fake.home = dir.path();
    boost::asio::io_context io;
    commands::Dispatcher d(io.get_executor(),
                           {std::make_shared<AppState>(std::vector<ConnectionProfile>{}),
                            std::make_shared<const Host>(fake.host())});
    const char* secret = "s3cr3t-TOKEN";
    int replies = 0;
    auto count = [&](CommandReply) { ++replies; };
    auto args = [&](const std::string& json) { return boost::json::parse(json); };
    d.invoke("connect", args(std::string(R"({"addresses":[],"token":")") + secret + "\"}"), count);
    d.invoke("connect",
             args(std::string(R"({"addresses":[],"token":")") + secret + R"(","useTls":")" +
                  secret + "\"}"),
             count); // refused argument: the reason quotes the value
    d.invoke("send_pty_input", args(std::string(R"({"sessionId":"s","data":")") + secret + "\"}"),
             count);
    d.invoke("set_openrouter_settings", args(std::string(R"({"apiKey":")") + secret + "\"}"),
             count);
    d.invoke(
        "save_profile",
        args(std::string(R"({"profile":{"name":"n","is_default":1,"token":")") + secret + "\"}}"),
        count);
    // The command name comes from the page as well, so an unknown name must not be logged as it
    // was sent.
    d.invoke(std::string("unknown_") + secret, args("{}"), count);
    // Returns once no work is left, so replies that went through the executor are in before they
    // are counted.
    io.run();
    spdlog::set_default_logger(previous);

    // Each of the six calls must be answered, the refused and unknown ones included.
    EXPECT_EQ(replies, 6);
    EXPECT_NE(captured.str(), ""); // the calls were logged ...
    EXPECT_EQ(captured.str().find("s3cr3t"), std::string::npos) << captured.str(); // ... safely
}

} // namespace
} // namespace zuvo::app
