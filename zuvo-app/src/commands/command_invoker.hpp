#pragma once
// The one entry point from the user interface into the app: a command name and its JSON
// arguments in, a JSON result or an error text out. The bridge calls nothing else.

#include <boost/json/value.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace zuvo::app {

// The framework's own operations are addressed as "plugin:NAME|OPERATION"; they go to the
// invoker of the plug-ins, never to the command table.
inline constexpr std::string_view plugin_prefix = "plugin:";

inline bool is_plugin_call(std::string_view name) {
    return name.starts_with(plugin_prefix);
}

// What a command answers: its result, or the error text the page's promise rejects with.
struct CommandReply {
    bool ok = false;
    boost::json::value value; // the result when ok, else the error text as a JSON string

    static CommandReply success(boost::json::value v) { return {true, std::move(v)}; }
    static CommandReply failure(std::string text) { return {false, boost::json::string(text)}; }
};

class CommandInvoker {
public:
    using Reply = std::function<void(CommandReply)>;
    virtual ~CommandInvoker();

    // Runs the command named `name`; `reply` is called exactly once, from any thread.
    virtual void invoke(std::string name, boost::json::value args, Reply reply) = 0;
};

} // namespace zuvo::app
