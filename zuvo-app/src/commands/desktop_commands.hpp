// Bodies of the commands that reach the desktop around the app: notifications and the window.
#pragma once

#include "commands/dispatcher.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace zuvo::app::commands {

// Starts the notification's own thread and answers null; activation comes back as the event
// "zuvo:notification-activated".
boost::asio::awaitable<CommandReply> show_native_notification_cmd(CommandContext ctx,
                                                                  std::string title,
                                                                  std::string body,
                                                                  std::string target, bool silent);
// Hands the window work to the main thread and answers null.
boost::asio::awaitable<CommandReply> focus_main_window_cmd(CommandContext ctx);

} // namespace zuvo::app::commands
