// The schedule text of the task commands and the printed description of one task.
#pragma once

#include <zuvo/protocol/task.hpp>
#include <zuvo/util/error.hpp>

#include <ostream>
#include <string>
#include <string_view>

namespace zuvo::client::tasks {

// "once", "cron:EXPR" (underscores stand for spaces) or "interval:SECONDS" (a positive whole
// number, one leading plus sign allowed); anything else fails with the text the user sees.
util::Result<protocol::TaskSchedule> parse_schedule(std::string_view text);

// "once", "cron:{expression}" or "every {seconds}s".
std::string schedule_text(const protocol::TaskSchedule& schedule);

// The labelled lines of one task; lines of absent values are left out.
void print_task(const protocol::Task& task, std::ostream& out);

} // namespace zuvo::client::tasks
