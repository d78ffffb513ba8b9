/*
 * Passes two commands on to the context's desktop; without one, a notification is an error while
 * focusing still succeeds.
 */
#include "commands/desktop_commands.hpp"

namespace zuvo::app::commands {

boost::asio::awaitable<CommandReply> show_native_notification_cmd(CommandContext ctx,
                                                                  std::string title,
                                                                  std::string body,
                                                                  std::string target, bool silent) {
    if (!ctx.desktop)
        co_return CommandReply::failure(std::string(not_available));
    // The reply after this means the request was handed over, not that the notification was seen.
    ctx.desktop->show_notification({std::move(title), std::move(body), std::move(target), silent});
    co_return CommandReply::success(nullptr);
}

boost::asio::awaitable<CommandReply> focus_main_window_cmd(CommandContext ctx) {
    // A missing desktop is skipped, so the caller gets null either way.
    if (ctx.desktop)
        ctx.desktop->bring_main_window_to_foreground();
    co_return CommandReply::success(nullptr);
}

} // namespace zuvo::app::commands
