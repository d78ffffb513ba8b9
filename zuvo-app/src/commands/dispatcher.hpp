// The command dispatcher: every user-interface command in one table, found by its exact name,
// its arguments read by type, its body run at once (four facts about the app) or as a task.
#pragma once

#include "commands/args.hpp"
#include "commands/command_invoker.hpp"
#include "commands/desktop.hpp"
#include "local/host.hpp"
#include "state/state.hpp"
#include "ws/event_sink.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app::commands {

struct ConnectionOptions;

// What a command body works with besides its arguments.
struct CommandContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<const Host> host;
    // The window and notifications; nothing in tests that do not need them.
    std::shared_ptr<Desktop> desktop = nullptr;
    // The way to the page's event listeners; nothing in tests that do not need it.
    std::shared_ptr<EventSink> events = nullptr;
    // How daemon connections are made; nothing: the program's defaults.
    std::shared_ptr<const ConnectionOptions> connection_options = nullptr;
};

enum class Runs { at_once, task };

struct TsDefinitions;

// One argument as the page must send it: its key, whether it may be left out (absent or null),
// and its TypeScript type (named types it uses are added to the definitions).
struct ArgDecl {
    std::string_view key;
    bool required = true;
    std::string (*ts_type)(TsDefinitions&) = nullptr;
};

struct CommandSpec {
    std::string_view name;
    Runs runs = Runs::task;
    // Set for the commands that answer at once (they take no arguments).
    std::function<CommandReply(const CommandContext&)> at_once;
    // Set for task commands: reads the arguments, then runs the body.
    std::function<boost::asio::awaitable<CommandReply>(CommandContext, Call)> task;
    // The arguments `task` reads, in reading order; the page's declarations are made from them.
    std::vector<ArgDecl> args = {};
};

// The whole table, ordered by name length, then name.
std::span<const CommandSpec> command_table();
// The entry of an exact, case-sensitive name; nothing for any other text. Allocates nothing.
const CommandSpec* find_command(std::string_view name);

inline constexpr std::string_view not_available = "command not available in this build";

// A text for a reply, or null when there is none.
boost::json::value optional_text(const std::optional<std::string>& s);

class Dispatcher final : public CommandInvoker {
public:
    // Task commands run on `executor`; blocking file work goes to the blocking pool. Calls
    // addressed to a framework plug-in ("plugin:…") go to `plugins`, never to the table.
    Dispatcher(boost::asio::any_io_executor executor, CommandContext context,
               CommandInvoker* plugins = nullptr);

    // The one entry point of the page's calls. Answers an unknown name with "Command {name}
    // not found", an at-once command before it returns, and hands every other call to a task
    // without reading its arguments here. Safe from any thread.
    void invoke(std::string name, boost::json::value args, Reply reply) override;
    // The same for a call that carries a raw byte payload instead of a JSON object.
    void invoke_bytes(std::string name, Reply reply);

private:
    void start(std::string name, std::optional<boost::json::object> args, Reply reply);

    boost::asio::any_io_executor executor_;
    CommandContext context_;
    CommandInvoker* plugins_;
};

} // namespace zuvo::app::commands
