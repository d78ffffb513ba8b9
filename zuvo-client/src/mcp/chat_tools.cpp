// The three chat tools. Each call resolves the chat, opens its own daemon connection, sends
// one request and takes only the reply about this chat (and, for a file, this path).
#include "mcp/chat_tools.hpp"

#include "mcp/call.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/line_reader.hpp"
#include "utf8.hpp"

#include <zuvo/protocol/timestamp.hpp>
#include <zuvo/util/env_compat.hpp>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace zuvo::client::chat_mcp {

namespace json = boost::json;
namespace asio = boost::asio;
using namespace protocol;
using connect::Connection;

namespace {

using Tool = asio::awaitable<ToolResult> (*)(Connection&, const Uuid&, const json::value&);

// "YYYY-MM-DD HH:MM UTC".
std::string time_text(Timestamp ts) {
    // The cuts rely on the fixed positions of RFC 3339: of 2024-05-06T07:08:09Z, the 10 characters
    // from 0 are the date and the 5 from 11 are 07:08. The UTC label relies on format_rfc3339
    // writing the time in UTC.
    const std::string rfc = format_rfc3339(ts);
    return fmt::format("{} {} UTC", rfc.substr(0, 10), rfc.substr(11, 5));
}

// The switch has no default label, so a compiler that checks enumerators can point out a new one.
// The final return serves unavailable and any value outside the enumerators.
std::string_view availability_text(ChatAttachmentAvailability a) {
    switch (a) {
    case ChatAttachmentAvailability::local:
        return "on this machine - read it with your own file tools";
    case ChatAttachmentAvailability::fresh:
        return "node online";
    case ChatAttachmentAvailability::cached:
        return "node OFFLINE - cached snapshot only";
    case ChatAttachmentAvailability::unavailable:
        break;
    }
    return "UNAVAILABLE - node unreachable, nothing cached";
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, written C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7f)
            return true;
        // In valid UTF-8, C2 is only ever a lead byte and the byte after it is at least 80, so the
        // upper bound is enough: C2 85 is refused, C2 A0 (no-break space) passes.
        if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

// The title is checked before anything is sent. The answer quotes the title in the daemon's
// update, not the text that was requested.
asio::awaitable<ToolResult> set_chat_title(Connection& c, const Uuid& chat,
                                           const json::value& args) {
    auto title = requested_title(args);
    if (!title)
        co_return title.error();
    const ClientMessage request = request::RenameChat{chat, std::move(*title)};
    auto r = co_await mcp::exchange<msg::ChatUpdated>(
        c, request, [&chat](const msg::ChatUpdated& m) { return m.chat.id == chat; });
    if (!r)
        co_return r.error();
    co_return fmt::format("Chat title set to '{}'.", r->chat.title);
}

asio::awaitable<ToolResult> list_context(Connection& c, const Uuid& chat, const json::value&) {
    const ClientMessage request = request::ListChatContext{chat};
    // The predicate holds a reference to chat, which lives in the frame of handle_tool_call until
    // this handler has finished.
    auto r = co_await mcp::exchange<msg::ChatContextListing>(
        c, request, [&chat](const msg::ChatContextListing& m) { return m.chat_id == chat; });
    if (!r)
        co_return r.error();
    if (r->entries.empty())
        co_return std::string("No files or folders are attached to this chat.");
    std::string text;
    for (const auto& e : r->entries) {
        const auto& a = e.status.attachment;
        // The kind's numeric value is the index into names, so that table has to follow the
        // enumerators' values.
        text += fmt::format("[{}] {} (node: {}) - {}\n",
                            EnumTraits<ChatAttachmentKind>::names[int(a.kind)], a.path,
                            a.node_label, availability_text(e.status.availability));
        if (e.status.cached_at)
            text += fmt::format("  snapshot taken {}\n", time_text(*e.status.cached_at));
        if (e.status.message)
            text += fmt::format("  note: {}\n", *e.status.message);
        for (const auto& f : e.files)
            text += fmt::format("  {} ({} bytes)\n", f.path, f.size);
        if (e.truncated)
            text += "  ... tree truncated at the walk limit\n";
    }
    co_return text;
}

asio::awaitable<ToolResult> read_context_file(Connection& c, const Uuid& chat,
                                              const json::value& args) {
    auto path = mcp::str_arg(args, "path");
    if (!path)
        co_return util::Error::msg("path is required");
    // A node_id that is absent or does not read as a UUID goes out as nullopt, without an error;
    // the request then names only the chat and the path.
    const ClientMessage request =
        request::ReadChatContextFile{chat, *path, mcp::uuid_arg(args, "node_id")};
    auto r = co_await mcp::exchange<msg::ChatContextFile>(
        c, request, [&](const msg::ChatContextFile& m) {
            // The path is compared as well, so that an answer about another file of this chat is
            // passed over. The match is exact: the reply has to repeat the path just as it was
            // sent.
            return m.chat_id == chat && m.path == *path;
        });
    if (!r)
        co_return r.error();
    // Current content is returned bare, so the agent gets the file's text unchanged; only a stale
    // copy has a notice put before it.
    if (!r->stale)
        co_return std::move(r->content);
    const std::string when = r->cached_at ? time_text(*r->cached_at) : "an unknown time";
    co_return fmt::format("STALE - the node owning {} is offline; this is a cached copy from "
                          "{}.\n\n{}",
                          r->path, when, r->content);
}

// Ties a tool name to its handler. The names here and in tool_definitions must agree: a tool
// listed there but absent here can be seen by the client, yet calling it ends in "unknown tool".
struct ToolEntry {
    std::string_view name;
    Tool run;
};

constexpr ToolEntry tools[] = {
    {"zuvo_set_chat_title", set_chat_title},
    {"zuvo_list_context", list_context},
    {"zuvo_read_context_file", read_context_file},
};

} // namespace

// The list that tools/list returns. Its limits only inform the client: maxLength is not enforced
// by the schema here, so requested_title checks the length itself, and the two values of 64 have
// to change together.
json::array tool_definitions() {
    using mcp::tool_entry;
    json::array out;
    out.push_back(tool_entry(
        "zuvo_set_chat_title",
        "Set this chat's display title. Use this once at the start when Zuvo asks you to name an "
        "untitled chat. Choose a concise 3 to 7 word title describing the user's request, with "
        "at most 64 characters.",
        {{"title", "string", "The concise display title", {}, json::object{{"maxLength", 64}}}},
        {"title"}));
    out.push_back(tool_entry(
        "zuvo_list_context",
        "List every file and folder the user attached to this chat, with the node each lives on "
        "and whether that node is currently reachable. Folders show their file tree. Call this "
        "before reading, and again if a read reports a node as offline.",
        {}, {}));
    out.push_back(tool_entry(
        "zuvo_read_context_file",
        "Read one attached file that lives on another machine. Only paths inside this chat's "
        "attachments are readable. Files on this machine are not served here - read those with "
        "your own file tools. If the owning node is offline the last cached copy is returned and "
        "marked STALE with its timestamp; say so rather than presenting it as current.",
        {{"path", "string",
          "Absolute path on the owning node, exactly as zuvo_list_context reported it"},
         {"node_id", "string", "Owning node id (UUID). Optional when the path is unambiguous."}},
        {"path"}));
    return out;
}

// A variable that is not set and one that holds no UUID give the same error.
util::Result<Uuid> resolve_chat_id() {
    auto text = util::env_compat::var("CHAT_ID");
    if (text)
        if (auto id = parse_uuid(*text))
            return *id;
    return util::Error::msg("KEPMAR_CHAT_ID/ZUVO_CHAT_ID is not set - this tool only works inside "
                            "a Zuvo chat session");
}

// The order of the checks matters. Trimming comes first, so a title of spaces counts as empty,
// outer spaces do not count towards the 64, and a line break at an end is removed instead of
// refused: "Fix bug\n" becomes "Fix bug", while "Fix\nbug" fails.
util::Result<std::string> requested_title(const json::value& args) {
    auto raw = mcp::str_arg(args, "title");
    if (!raw)
        return util::Error::msg("title is required");
    // A view into raw, which therefore has to stay alive and unchanged until the copy made at the
    // return.
    const std::string_view title = mcp::trim_unicode_space(*raw);
    if (title.empty())
        return util::Error::msg("title cannot be empty");
    // The limit counts characters, not bytes: 64 letters of two bytes each take 128 bytes and
    // still fit.
    if (utf8_length(title) > 64)
        return util::Error::msg("title cannot exceed 64 characters");
    if (has_control_character(title))
        return util::Error::msg("title cannot contain control characters");
    return std::string(title);
}

// The tool name and the chat id are checked before connecting, so an unknown tool or a missing id
// fails without a daemon. The connection belongs to this coroutine's frame and is lent to the
// handler, so it serves exactly one call.
asio::awaitable<ToolResult> handle_tool_call(const std::string& name, const json::value& args,
                                             const Settings& settings) {
    const auto* tool = std::find_if(std::begin(tools), std::end(tools),
                                    [&](const auto& t) { return t.name == name; });
    if (tool == std::end(tools))
        co_return util::Error::msg("unknown tool: " + name);
    auto chat = resolve_chat_id();
    if (!chat)
        co_return chat.error();
    auto connection = co_await mcp::open(settings);
    if (!connection)
        co_return connection.error();
    co_return co_await tool->run(*connection, *chat, args);
}

asio::awaitable<util::Result<void>> run(Settings settings) {
    // serve takes the spec by reference, so it has to be a local that lives until the co_await is
    // over. With log_requests false, notifications and unknown methods leave no debug record.
    const mcp::ServerSpec spec{.server_name = "zuvo-chat-context",
                               .log_target = "zuvo::chat_mcp",
                               .dropped_line_text = "chat mcp: dropping unparseable line",
                               .log_requests = false,
                               .tool_definitions = tool_definitions,
                               .call_tool = handle_tool_call};
    co_return co_await mcp::serve(spec, std::move(settings));
}

} // namespace zuvo::client::chat_mcp
