/*
 * Converts task schedules between command-line text and the protocol type, and prints one task as
 * labelled lines. Parsing returns an error for text it cannot use, so callers can stop before
 * sending a request. `print_task` uses `schedule_text` for its schedule line, and the task table
 * uses it too.
 */
#include "commands/task_display.hpp"

#include "commands/project_common.hpp"

#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>

#include <charconv>

namespace zuvo::client::tasks {

using namespace protocol;

util::Result<TaskSchedule> parse_schedule(std::string_view text) {
    if (text == "once")
        return TaskSchedule{TaskSchedule::OneShot{}};
    // Underscores let the expression be typed as one shell word: `cron:0_3_*_*_*` gives `0 3 * *
    // *`. The expression itself is not checked here.
    if (text.starts_with("cron:")) {
        std::string expression(text.substr(5));
        for (char& ch : expression)
            if (ch == '_')
                ch = ' ';
        return TaskSchedule{TaskSchedule::Cron{std::move(expression)}};
    }
    // One leading plus is allowed, so `interval:+90` gives 90. Empty text, `0`, `-5` and `5s` are
    // refused, the last because parsing must reach the end of the text.
    if (text.starts_with("interval:")) {
        std::string_view digits = text.substr(9);
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        std::uint64_t seconds = 0;
        // from_chars reads no sign, space or fraction into an unsigned number, and reports
        // values beyond 64 bits as out of range.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        const bool whole = ec == std::errc() && end == digits.data() + digits.size();
        if (!whole || seconds == 0)
            return util::Error::msg("interval value must be a positive integer of seconds");
        return TaskSchedule{TaskSchedule::Interval{seconds}};
    }
    return util::Error::msg(fmt::format(
        "invalid schedule '{}': use 'once', 'cron:<expr>' (underscores as spaces), or "
        "'interval:<secs>'",
        text));
}

// Meant for display: an interval of 90 reads `every 90s`, which `parse_schedule` does not accept.
std::string schedule_text(const TaskSchedule& schedule) {
    if (auto* c = std::get_if<TaskSchedule::Cron>(&schedule.value))
        return "cron:" + c->expression;
    if (auto* i = std::get_if<TaskSchedule::Interval>(&schedule.value))
        return fmt::format("every {}s", i->seconds);
    return "once";
}

// Optional fields without a value get no line at all. Values start in column 11, after the padded
// label.
void print_task(const Task& t, std::ostream& out) {
    auto line = [&](std::string_view label, std::string_view value) {
        out << fmt::format("{:<10}{}\n", label, util::printable_line(value));
    };
    line("ID:", t.id.to_string());
    if (t.name)
        line("Name:", *t.name);
    line("Status:", enum_text(t.status));
    if (t.node_id)
        line("Node:", t.node_id->to_string());
    line("Dir:", t.working_dir);
    line("Command:", std::get<TaskExecutor::Shell>(t.executor.value).command_line);
    line("Schedule:", schedule_text(t.schedule));
    if (t.project_id)
        line("Project:", t.project_id->to_string());
    if (t.session_id)
        line("Session:", t.session_id->to_string());
    if (t.last_exit_code)
        line("Exit:", std::to_string(*t.last_exit_code));
    line("Created:", utc_text(t.created_at));
    if (t.last_run_at)
        line("Last run:", utc_text(*t.last_run_at));
    if (t.next_run_at)
        line("Next run:", utc_text(*t.next_run_at));
}

} // namespace zuvo::client::tasks
