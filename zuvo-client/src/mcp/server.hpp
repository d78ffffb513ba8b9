// The MCP server loop over standard input and output, shared by the team and chat servers:
// JSON-RPC 2.0, one message per line, answered strictly one after another.
#pragma once

#include <zuvo/util/error.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zuvo::client::mcp {

// Where each tool call connects; fixed for the life of a server.
struct Settings {
    std::string host;
    std::uint16_t port = 0;
    std::string token;
    bool tls = false;
    // How long a call waits for a reply that is due at once.
    std::chrono::steady_clock::duration reply_limit = std::chrono::seconds(30);
};

// A tool's text, or a failure with its chain of causes.
using ToolResult = util::Result<std::string>;
using ToolCall = std::function<boost::asio::awaitable<ToolResult>(
    const std::string& name, const boost::json::value& arguments, const Settings& settings)>;

// What sets one server apart from the other.
struct ServerSpec {
    std::string_view server_name;        // "serverInfo" "name"
    std::string_view log_target;         // logger name of the server's records
    std::string_view dropped_line_text;  // warning for a line that is not one JSON value
    bool log_requests = false;           // debug records for notifications and unknown methods
    std::function<boost::json::array()> tool_definitions;
    ToolCall call_tool;
};

// {"jsonrpc":"2.0","id":id,"result":result}
boost::json::object rpc_result(const boost::json::value& id, boost::json::value result);
// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}
boost::json::object rpc_error(const boost::json::value& id, std::int64_t code,
                              std::string_view message);

// The reply to one parsed message; null for a message that gets none.
boost::asio::awaitable<boost::json::value> handle_message(const ServerSpec& spec,
                                                          const Settings& settings,
                                                          const boost::json::value& message);

// Serves `in_fd` and `out_fd` until the input ends (success) or reading or writing fails.
// The daemon address of the environment, when set, replaces the given host and port.
boost::asio::awaitable<util::Result<void>> serve(const ServerSpec& spec, Settings settings,
                                                 int in_fd = 0, int out_fd = 1);

} // namespace zuvo::client::mcp
