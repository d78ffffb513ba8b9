/*
 * Checks how schedule text given by a user becomes a TaskSchedule, how a task is printed, and a
 * few text helpers for shortening, comparing and quoting paths. The schedule tests run tables of
 * inputs through the parser and compare either the parsed value or the exact refusal. The display
 * tests start from one minimal task, fill in its optional fields and compare the whole printed
 * block, so the order and alignment of lines count as well.
 */
#include "commands/project_common.hpp"
#include "commands/task.hpp"
#include "commands/task_display.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zuvo::client {
namespace task_schedule_test {

using namespace protocol;

const std::string bad_interval = "interval value must be a positive integer of seconds";

// Builds the refusal for text that matches no known form; the input is quoted unchanged, so a
// trailing blank as in 'once ' stays visible.
std::string invalid(const std::string& text) {
    return "invalid schedule '" + text +
           "': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'";
}

TEST(ScheduleText, AcceptedForms) {
    using S = TaskSchedule;
    // Every underscore becomes one space, so a__b gives two, and the expression is not checked
    // here: even an empty one passes. Intervals may have one plus sign and leading zeros, up to
    // 18446744073709551615, the largest 64-bit unsigned value.
    const struct {
        std::string text;
        S expected;
    } cases[] = {
        {"once", S{S::OneShot{}}},
        {"cron:0_*/5_*_*_*", S{S::Cron{"0 */5 * * *"}}},
        {"cron:", S{S::Cron{""}}},
        {"cron:a__b", S{S::Cron{"a  b"}}},
        {"cron:x y", S{S::Cron{"x y"}}},
        {"interval:60", S{S::Interval{60}}},
        {"interval:+60", S{S::Interval{60}}},
        {"interval:007", S{S::Interval{7}}},
        {"interval:18446744073709551615", S{S::Interval{18446744073709551615ULL}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = tasks::parse_schedule(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ScheduleText, Refusals) {
    // Once the text starts with "interval:", a bad number gets the interval message; without the
    // colon, or with other capitals, it is an unknown form. 18446744073709551616 is one past the
    // 64-bit maximum, and the next entry is ten times that maximum, so overflow is tried both when
    // adding a digit and when multiplying.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"interval:", bad_interval},
        {"interval:+", bad_interval},
        {"interval:++60", bad_interval},
        {"interval:-60", bad_interval},
        {"interval:0", bad_interval},
        {"interval:000", bad_interval},
        {"interval: 60", bad_interval},
        {"interval:60 ", bad_interval},
        {"interval:60s", bad_interval},
        {"interval:1.5", bad_interval},
        {"interval:18446744073709551616", bad_interval},
        {"interval:184467440737095516150", bad_interval},
        {"once ", invalid("once ")},
        {"Once", invalid("Once")},
        {"ONCE", invalid("ONCE")},
        {"Cron:x", invalid("Cron:x")},
        {"interval", invalid("interval")},
        {"every:60", invalid("every:60")},
        {"daily", invalid("daily")},
        {"", invalid("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = tasks::parse_schedule(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), c.message);
    }
}

// Sets only what the shortest printout needs; optional fields stay unset and must produce no line.
Task bare_task() {
    Task t;
    t.id = parse_uuid("7a5c0000-0000-4000-8000-000000000001").value();
    t.executor = TaskExecutor{TaskExecutor::Shell{"make test"}};
    t.working_dir = "/repo";
    t.schedule = TaskSchedule{TaskSchedule::Interval{3600}};
    // The .999 shows that seconds are cut, not rounded: the output ends in :07, not :08.
    t.created_at = parse_rfc3339("2025-03-03T09:05:07.999Z").value();
    return t;
}

std::string printed(const Task& t) {
    std::ostringstream out;
    tasks::print_task(t, out);
    return out.str();
}

TEST(TaskDisplay, BareTaskPrintsSixLinesWithSecondsCut) {
    EXPECT_EQ(printed(bare_task()), "ID:       7a5c0000-0000-4000-8000-000000000001\n"
                                    "Status:   pending\n"
                                    "Dir:      /repo\n"
                                    "Command:  make test\n"
                                    "Schedule: every 3600s\n"
                                    "Created:  2025-03-03 09:05:07 UTC\n");
}

TEST(TaskDisplay, EveryLineInOrder) {
    Task t = bare_task();
    t.name = "nightly";
    t.status = TaskStatus::cancelled;
    t.node_id = parse_uuid("00000000-0000-4000-8000-0000000000a1").value();
    t.schedule = TaskSchedule{TaskSchedule::Cron{"0 * * * *"}};
    t.project_id = parse_uuid("00000000-0000-4000-8000-0000000000b1").value();
    t.session_id = parse_uuid("00000000-0000-4000-8000-0000000000c1").value();
    // Negative exit codes are printed with their sign.
    t.last_exit_code = -1;
    // Half a second before the epoch. Rounding down gives 23:59:59 on 1969-12-31, while cutting
    // toward zero would give midnight on 1970-01-01.
    t.last_run_at = parse_rfc3339("1969-12-31T23:59:59.5Z").value();
    // The offset is applied on parsing, so 23:00 at +01:00 prints as 22:00 UTC.
    t.next_run_at = parse_rfc3339("2026-12-31T23:00:00+01:00").value();
    EXPECT_EQ(printed(t), "ID:       7a5c0000-0000-4000-8000-000000000001\n"
                          "Name:     nightly\n"
                          "Status:   cancelled\n"
                          "Node:     00000000-0000-4000-8000-0000000000a1\n"
                          "Dir:      /repo\n"
                          "Command:  make test\n"
                          "Schedule: cron:0 * * * *\n"
                          "Project:  00000000-0000-4000-8000-0000000000b1\n"
                          "Session:  00000000-0000-4000-8000-0000000000c1\n"
                          "Exit:     -1\n"
                          "Created:  2025-03-03 09:05:07 UTC\n"
                          "Last run: 1969-12-31 23:59:59 UTC\n"
                          "Next run: 2026-12-31 22:00:00 UTC\n");
    // Zero is a recorded result, so the line depends on the code being set, not on it being
    // nonzero.
    t.last_exit_code = 0;
    EXPECT_NE(printed(t).find("Exit:     0\n"), std::string::npos);
}

TEST(ResourceText, ShortenKeepsWholeCharacters) {
    // The second argument is the longest text kept whole, the third how many leading bytes survive
    // a cut: 28 bytes pass, 29 become 25 plus the dots.
    EXPECT_EQ(shorten_bytes(std::string(28, 'a'), 28, 25), std::string(28, 'a'));
    EXPECT_EQ(shorten_bytes(std::string(29, 'a'), 28, 25), std::string(25, 'a') + "...");
    // "é" is two bytes; byte 25 would fall inside the one at bytes 24-25.
    EXPECT_EQ(shorten_bytes(std::string(24, 'a') + "\xc3\xa9" + "bbbb", 28, 25),
              std::string(24, 'a') + "...");
    // The three-byte character fills bytes 23 to 25, so a cut at 25 would split it; the cut moves
    // back to 23.
    EXPECT_EQ(shorten_bytes(std::string(23, 'a') + "\xe2\x82\xac" + "bbbbbb", 28, 25),
              std::string(23, 'a') + "...");
}

TEST(ResourceText, SamePathAndShellQuote) {
    // Empty and "." parts are dropped before comparing, which also makes "" equal to "/".
    EXPECT_TRUE(same_project_path("./src/", "src"));
    EXPECT_TRUE(same_project_path("", "/"));
    EXPECT_TRUE(same_project_path("a//b", "a/./b"));
    EXPECT_FALSE(same_project_path("a/b", "a/c"));
    // ".." is not resolved: if a is a symbolic link, a/../b can be a different folder from b.
    EXPECT_FALSE(same_project_path("a/../b", "b"));
    // Nothing can be escaped inside single quotes, so the quote in the text closes them, adds \'
    // and opens them again; the $ stays literal.
    EXPECT_EQ(shell_quote("/a b/it's $x"), R"('/a b/it'\''s $x')");
    // Empty text must still give a pair of quotes, or the argument would vanish from the command
    // line.
    EXPECT_EQ(shell_quote(""), "''");
}

} // namespace
} // namespace zuvo::client
