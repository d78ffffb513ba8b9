/*
 * Routes a call by its name to the plug-in invoker, to a function that answers on the calling
 * thread, or to a coroutine on the executor, and passes the outcome to the caller's reply
 * callback. Both entry points meet in `start`, which looks the name up in the command table. A
 * task gets its own copy of the context, and an exception that ends it is turned into a failure
 * reply.
 */
#include "commands/dispatcher.hpp"

#include "commands/command_invoker.hpp"

#include <boost/asio/co_spawn.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace zuvo::app::commands {

namespace asio = boost::asio;

boost::json::value optional_text(const std::optional<std::string>& s) {
    return s ? boost::json::value(*s) : boost::json::value(nullptr);
}

const CommandSpec* find_command(std::string_view name) {
    auto table = command_table();
    // The search compares lengths only and lands on the first entry as long as `name`; the loop
    // then compares text within that group alone. For a 7-character name, entries of 6 or fewer
    // are skipped and the loop stops at the first of 8. A table not ordered by length would break
    // this.
    auto it =
        std::lower_bound(table.begin(), table.end(), name.size(),
                         [](const CommandSpec& s, std::size_t n) { return s.name.size() < n; });
    for (; it != table.end() && it->name.size() == name.size(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

Dispatcher::Dispatcher(asio::any_io_executor executor, CommandContext context,
                       CommandInvoker* plugins)
    : executor_(std::move(executor)), context_(std::move(context)), plugins_(plugins) {}

void Dispatcher::invoke(std::string name, boost::json::value args, Reply reply) {
    if (plugins_ && is_plugin_call(name))
        return plugins_->invoke(std::move(name), std::move(args), std::move(reply));
    std::optional<boost::json::object> object;
    if (auto* o = args.if_object())
        object = std::move(*o);
    else
        object.emplace(); // no arguments: every key is absent
    start(std::move(name), std::move(object), std::move(reply));
}

void Dispatcher::invoke_bytes(std::string name, Reply reply) {
    // Passing no object, rather than the empty one `invoke` makes, keeps a byte payload distinct
    // from a call without arguments.
    start(std::move(name), std::nullopt, std::move(reply));
}

void Dispatcher::start(std::string name, std::optional<boost::json::object> args, Reply reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) {
        // The name is the page's own text and could hold anything: it is not logged.
        spdlog::warn("dispatcher: unknown command name ({} bytes)", name.size());
        reply(CommandReply::failure(fmt::format("Command {} not found", name)));
        return;
    }
    if (spec->runs == Runs::at_once) {
        reply(spec->at_once(context_));
        return;
    }
    // Arguments and results are never logged: they may hold tokens, keys or keystrokes.
    asio::co_spawn(
        executor_, spec->task(context_, Call{std::move(name), std::move(args)}),
        [reply = std::move(reply), command = spec->name](std::exception_ptr e, CommandReply r) {
            if (e) {
                spdlog::error("dispatcher: {} ended with an internal error", command);
                reply(CommandReply::failure("internal error: command failed"));
                return;
            }
            if (!r.ok)
                spdlog::debug("dispatcher: {} answered an error", command);
            reply(std::move(r));
        });
}

} // namespace zuvo::app::commands
