// The MCP server loop. Standard input is read with plain blocking reads: nothing else runs
// on the runtime while the server waits for the next line, because calls are handled one
// after another, and blocking reads serve pipes, files and terminals alike.
#include "mcp/server.hpp"

#include "connection/connect.hpp"
#include "grammar/cli.hpp"
#include "mcp/line_reader.hpp"

#include <zuvo/protocol/utf8.hpp>
#include <zuvo/protocol/value_writer.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace zuvo::client::mcp {

namespace json = boost::json;
namespace asio = boost::asio;

namespace {

// Serves MCP as JSON-RPC over two file descriptors, one JSON text per line. serve reads, checks
// and parses a line and passes the message to handle_message; the reply is written before the next
// line is read, and a null value means that none is due. What differs between servers, such as the
// tool list and the call function, comes in through ServerSpec. Unusable lines are logged and
// skipped, while a failed read or write ends the loop with an error.
constexpr std::string_view protocol_version = "2024-11-05";

// The clone shares the default logger's sinks and copies its level, so logging has to be installed
// before the first call. The lookup comes first because spdlog throws when a name is registered
// twice.
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    const std::string name(target);
    auto l = spdlog::get(name);
    if (!l) {
        l = spdlog::default_logger()->clone(name);
        spdlog::register_logger(l);
    }
    return l;
}

// The member `key` of `v` when `v` is an object holding it.
const json::value* member(const json::value& v, std::string_view key) {
    const auto* o = v.if_object();
    return o ? o->if_contains(key) : nullptr;
}

json::object tool_result(std::string text, bool is_error) {
    json::object item;
    item["type"] = "text";
    item["text"] = std::move(text);
    json::object result;
    result["content"] = json::array{std::move(item)};
    result["isError"] = is_error;
    return result;
}

// A version given as a string is echoed whatever it says; protocol_version is the answer only when
// the client sent none or something other than a string.
json::object initialize_result(const ServerSpec& spec, const json::value& params) {
    const auto* asked = member(params, "protocolVersion");
    json::object result;
    if (asked && asked->is_string())
        result["protocolVersion"] = asked->get_string();
    else
        result["protocolVersion"] = protocol_version;
    result["capabilities"] = json::object{{"tools", json::object{}}};
    result["serverInfo"] = json::object{{"name", spec.server_name}, {"version", zuvo_version}};
    return result;
}

// write may take only part of the bytes, so the loop drops what was taken and goes on until
// nothing is left.
util::Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return util::Error::from_errno(errno).context("writing standard output");
        }
        // bytes is not empty here, so a count of zero means no progress, and trying again could
        // loop for ever.
        if (n == 0)
            return util::Error::msg("write zero").context("writing standard output");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

json::object rpc_result(const json::value& id, json::value result) {
    json::object reply;
    reply["jsonrpc"] = "2.0";
    // The id goes back as it came, whether string, number or null, so that the client can match
    // the reply to its request.
    reply["id"] = id;
    reply["result"] = std::move(result);
    return reply;
}

json::object rpc_error(const json::value& id, std::int64_t code, std::string_view message) {
    json::object reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["error"] = json::object{{"code", code}, {"message", message}};
    return reply;
}

asio::awaitable<json::value> handle_message(const ServerSpec& spec, const Settings& settings,
                                            const json::value& message) {
    const json::value* id = member(message, "id");
    const json::value* method_value = member(message, "method");
    // A method that is missing or not a string becomes "", which matches no branch below and ends
    // as an unknown method when the message has an id.
    const std::string method =
        method_value && method_value->is_string() ? std::string(method_value->get_string()) : "";
    const json::value* params_member = member(message, "params");
    const json::value params = params_member ? *params_member : json::value(nullptr);
    auto log = logger(spec.log_target);

    // In JSON-RPC a message without an id is a notification and gets no reply, whatever its
    // method. An id of null is still present and does get one; a message that is not an object,
    // such as an array, has no id and gets none.
    if (!id) {
        if (spec.log_requests)
            log->debug("mcp: notification method={}", method);
        co_return nullptr;
    }
    if (method == "initialize")
        co_return rpc_result(*id, initialize_result(spec, params));
    if (method == "ping")
        co_return rpc_result(*id, json::object{});
    if (method == "tools/list")
        co_return rpc_result(*id, json::object{{"tools", spec.tool_definitions()}});
    if (method == "tools/call") {
        const json::value* name_value = member(params, "name");
        const std::string name =
            name_value && name_value->is_string() ? std::string(name_value->get_string()) : "";
        const json::value* args_member = member(params, "arguments");
        // Missing arguments become {}; a value of another type is passed on as it is.
        const json::value arguments = args_member ? *args_member : json::value(json::object{});
        ToolResult outcome = co_await spec.call_tool(name, arguments, settings);
        if (outcome)
            co_return rpc_result(*id, tool_result(std::move(*outcome), false));
        // A failed tool call is still a JSON-RPC result, with isError set and the error's text as
        // content; rpc_error serves only unknown methods.
        co_return rpc_result(*id, tool_result("error: " + outcome.error().joined(), true));
    }
    if (spec.log_requests)
        log->debug("mcp: unknown method method={}", method);
    co_return rpc_error(*id, -32601, "method not found: " + method);
}

// spec is kept by reference and must outlive the coroutine; settings is a copy of its own, because
// the environment may change it below.
asio::awaitable<util::Result<void>> serve(const ServerSpec& spec, Settings settings, int in_fd,
                                          int out_fd) {
    // A reader that went away makes writes fail; the signal must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // An address from the environment replaces both the host and the port of the settings, so it
    // wins over the command line.
    if (auto address = connect::daemon_socket_from_env()) {
        settings.host = address->first;
        settings.port = address->second;
    }
    auto log = logger(spec.log_target);
    LineReader reader([in_fd](char* buffer, std::size_t size) -> std::ptrdiff_t {
        const ssize_t n = ::read(in_fd, buffer, size);
        // LineReader expects failures as a negated errno, while read returns -1; errno is taken at
        // once, before another call can change it.
        return n < 0 ? -errno : n;
    });
    json::parse_options options;
    // Boost.JSON allows a depth of 32 by default; a message nested deeper than 512 fails to parse
    // and is dropped below.
    options.max_depth = 512;
    for (;;) {
        const LineEvent event = reader.next();
        if (event.kind == LineEvent::Kind::end)
            co_return util::Result<void>();
        if (event.kind == LineEvent::Kind::error)
            co_return util::Error::from_errno(event.error).context("reading standard input");
        // The reader has already skipped past the long line's newline, so going on starts cleanly
        // at the next line.
        if (event.kind == LineEvent::Kind::too_long) {
            log->warn("{} error=line longer than {} bytes", spec.dropped_line_text,
                      max_line_bytes);
            continue;
        }
        // This has to come before the trim, whose decoding relies on valid UTF-8.
        if (!protocol::is_valid_utf8(event.text)) {
            log->warn("{} error=line is not valid UTF-8", spec.dropped_line_text);
            continue;
        }
        const std::string_view text = trim_unicode_space(event.text);
        if (text.empty())
            continue;
        boost::system::error_code ec;
        // The parsed value owns its strings, so it does not depend on the reader's line buffer
        // while the call runs.
        const json::value message = json::parse(text, ec, {}, options);
        if (ec) {
            log->warn("{} error={}", spec.dropped_line_text, ec.message());
            continue;
        }
        json::value reply = co_await handle_message(spec, settings, message);
        if (reply.is_null())
            continue;
        // serialize escapes line breaks inside strings and adds none of its own, so the newline
        // appended below is the only one and a reply stays one line.
        std::string line = json::serialize(protocol::detail::sorted_copy(reply));
        line += '\n';
        if (auto written = write_all(out_fd, line); !written)
            co_return written.error();
    }
}

} // namespace zuvo::client::mcp
