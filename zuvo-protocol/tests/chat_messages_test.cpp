// Chat, MCP server listing and agent-event server messages, object and array forms.
#include "read_helpers.hpp"

#include <zuvo/protocol/messages.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace chat_messages_test {

using namespace testing;

// The placeholders stay in these shared pieces until ids() runs on the assembled message.
const std::string chat =
    R"({"id":"@S","title":"Fix login","provider":"claude","workspace_kind":"dedicated",)"
    R"("workspace_dir":"/w","is_working":false,"created_at":"2026-12-01T10:00:00Z",)"
    R"("updated_at":"2026-12-01T10:00:00Z"})";
const std::string attachment =
    R"({"id":"@T","node_id":null,"node_label":"box","path":"/src","kind":"dir","added_at":"2026-12-01T10:00:00Z"})";
// Built from attachment, so it must stay below it: globals in one source file are initialised in
// the order of their definitions.
const std::string status = R"({"attachment":)" + attachment + R"(,"availability":"local"})";

// The reference points into the message held by r, so callers keep the result in a named variable
// while they use it.
template <class V> const V& as(const Result<ServerMessage>& r) {
    return get<V>(r.value());
}

TEST(ChatMessages, EveryVariantReadsFromItsObjectAndArrayForms) {
    // One message in both spellings, with the number message_index must return for it.
    struct Form {
        const char* name;
        std::string object;
        std::string array;
        std::size_t index;
    };
    // The array form lists the fields by position after the tag, and nested records may be arrays
    // too: a screen is ["a","<b>"] and a file ["/src/a",3]. A nested record may also stay an
    // object inside an array, as the chat does. The surplus key in chat_created must be ignored
    // for its two forms to compare equal. Later checks pick rows by subscript, so a new row
    // belongs at the end, or those subscripts must change.
    const Form forms[] = {
        {"chat_list", R"({"type":"chat_list","chats":[)" + chat + "]}",
         R"(["chat_list",[)" + chat + "]]", 3},
        {"chat_created", R"({"type":"chat_created","chat":)" + chat + R"(,"extra":1})",
         R"(["chat_created",)" + chat + "]", 4},
        {"chat_updated", R"({"type":"chat_updated","chat":)" + chat + "}",
         R"(["chat_updated",)" + chat + "]", 5},
        {"chat_deleted", R"({"type":"chat_deleted","chat_id":"@S"})", R"(["chat_deleted","@S"])",
         6},
        {"chat_attachment_statuses",
         R"({"type":"chat_attachment_statuses","chat_id":"@S","statuses":[)" + status + "]}",
         R"(["chat_attachment_statuses","@S",[)" + status + "]]", 7},
        {"chat_design_screens",
         R"({"type":"chat_design_screens","chat_id":"@S","screens":[{"name":"a","html":"<b>"}]})",
         R"(["chat_design_screens","@S",[["a","<b>"]]])", 8},
        {"chat_context_listing",
         R"({"type":"chat_context_listing","chat_id":"@S","entries":[{"status":)" + status +
             R"(,"files":[{"path":"/src/a","size":3}]}]})",
         R"(["chat_context_listing","@S",[[)" + status + R"(,[["/src/a",3]]]]])", 9},
        {"chat_context_file",
         R"({"type":"chat_context_file","chat_id":"@S","path":"/a","content":"x","stale":true,)"
         R"("cached_at":"2026-12-01T09:00:00Z"})",
         R"(["chat_context_file","@S","/a","x",true,"2026-12-01T09:00:00Z"])", 10},
        {"mcp_server_list",
         R"({"type":"mcp_server_list","servers":[{"name":"git","scope":"project","transport":"stdio","detail":"d"}]})",
         R"(["mcp_server_list",[["git","project","stdio","d"]]])", 11},
        {"chat_history",
         R"({"type":"chat_history","chat":)" + chat + R"(,"lines":["> hi","hello"],"append":true})",
         R"(["chat_history",)" + chat + R"(,["> hi","hello"],true])", 12},
        {"agent_event",
         R"({"type":"agent_event","run_id":"@T","event":{"type":"text_delta","text":"Hel"}})",
         R"(["agent_event","@T",["text_delta","Hel"]])", 116},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        auto o = from_str<ServerMessage>(ids(f.object));
        ASSERT_TRUE(o) << o.error().message;
        // The number is checked on the object form only; the comparison below ties the array form
        // to it.
        EXPECT_EQ(message_index(*o), f.index);
        auto a = from_str<ServerMessage>(ids(f.array));
        ASSERT_TRUE(a) << a.error().message;
        // Equality covers the whole message, so a value put in the wrong field by either form
        // shows up, and both messages are printed.
        EXPECT_TRUE(*a == *o) << debug_string(*a) << "\n" << debug_string(*o);
    }

    // Equality alone would not notice a field that both forms lose in the same way, so some values
    // are checked directly from here on. Subscript 7 is the chat_context_file row.
    auto file = from_str<ServerMessage>(ids(forms[7].object));
    EXPECT_EQ(as<msg::ChatContextFile>(file).cached_at,
              parse_rfc3339("2026-12-01T09:00:00Z").value());
    auto history = from_str<ServerMessage>(ids(forms[9].object));
    EXPECT_EQ(as<msg::ChatHistory>(history).lines.at(1), "hello");
    EXPECT_TRUE(as<msg::ChatHistory>(history).append);
    auto event = from_str<ServerMessage>(ids(forms[10].object));
    // Two steps are needed: as() picks the server message, and std::get then picks the variant
    // held in the inner event's value.
    EXPECT_EQ(std::get<AgentEvent::TextDelta>(as<msg::AgentEvent>(event).event.value).text, "Hel");
    // Row 8 gives the scope as the text "project", which must arrive as the enum value.
    auto servers = from_str<ServerMessage>(ids(forms[8].object));
    EXPECT_EQ(as<msg::McpServerList>(servers).servers.at(0).scope, McpServerScope::project);
}

TEST(ChatMessages, OptionalEmptyAndUnknownKeys) {
    // cached_at may be missing, null or left off the end of the array, which is why four values
    // after the tag are enough. Empty lists are valid wherever a list is required. Repeating a key
    // is harmless if the key is unknown, unlike a repeated known key, which is an error. A scope
    // may also be written as a map whose single key names the variant, as in {"user":{}}.
    const NamedCase cases[] = {
        {"context file without cached_at",
         R"({"type":"chat_context_file","chat_id":"@S","path":"/a","content":"","stale":false})",
         "<ok>"},
        {"context file cached_at null",
         R"({"type":"chat_context_file","chat_id":"@S","path":"/a","content":"","stale":false,"cached_at":null})",
         "<ok>"},
        {"context file array of four", R"(["chat_context_file","@S","/a","",false])", "<ok>"},
        {"empty lists", R"({"type":"chat_list","chats":[]})", "<ok>"},
        {"empty transcript",
         R"({"type":"chat_history","chat":)" + chat + R"(,"lines":[],"append":false})", "<ok>"},
        {"empty statuses", R"({"type":"chat_attachment_statuses","chat_id":"@S","statuses":[]})",
         "<ok>"},
        {"empty screens", R"(["chat_design_screens","@S",[]])", "<ok>"},
        {"empty entries", R"(["chat_context_listing","@S",[]])", "<ok>"},
        {"empty servers", R"({"type":"mcp_server_list","servers":[]})", "<ok>"},
        {"unknown key twice", R"({"type":"chat_deleted","x":1,"chat_id":"@S","x":2})", "<ok>"},
        {"agent_event extra keys",
         R"({"type":"agent_event","event":{"type":"init"},"run_id":"@T","seq":9})", "<ok>"},
        {"scope as single-key map",
         R"({"type":"mcp_server_list","servers":[{"name":"a","scope":{"user":{}},"transport":"t","detail":"d"}]})",
         "<ok>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome is "<ok>" or the error text, so this loop and the one for reading errors
        // compare in the same way.
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }
}

// Problems met while reading win over missing fields, which are checked at the end. The statuses
// row lacks chat_id, yet the unknown availability is reported, and a repeated name is named
// although scope is absent too. If several fields are missing, the first in the record's order is
// named: a history with neither chat nor lines reports chat.
TEST(ChatMessages, ReadingErrors) {
    // Array lengths leave out the tag. Three values for chat_context_file are too few, and the
    // message asks for 5 because it counts the optional cached_at; six are too many and get the
    // shorter wording. Keys match by exact case, so Chat_id is skipped as unknown and chat_id is
    // then missing. Null does not stand for an empty list. A fault in a nested record refuses the
    // whole message, with the inner text passed on unchanged. A scope given as a number is refused
    // as well.
    const NamedCase cases[] = {
        {"context file without stale",
         R"({"type":"chat_context_file","chat_id":"@S","path":"/a","content":""})",
         "missing field `stale`"},
        {"context file array of three", R"(["chat_context_file","@S","/a","x"])",
         "invalid length 3, expected struct variant ServerMessage::ChatContextFile with 5 "
         "elements"},
        {"context file array of six", R"(["chat_context_file","@S","/a","x",false,null,1])",
         "invalid length 6, expected 5 elements in sequence"},
        {"chat_deleted bare array", R"(["chat_deleted"])",
         "invalid length 0, expected struct variant ServerMessage::ChatDeleted with 1 element"},
        {"chat_deleted two ids", R"(["chat_deleted","@S","@T"])",
         "invalid length 2, expected 1 element in sequence"},
        {"chat_deleted id twice", R"({"type":"chat_deleted","chat_id":"@S","chat_id":"@S"})",
         "duplicate field `chat_id`"},
        {"chat_deleted key in other case", R"({"type":"chat_deleted","Chat_id":"@S"})",
         "missing field `chat_id`"},
        {"history without chat and lines", R"({"type":"chat_history","append":true})",
         "missing field `chat`"},
        {"history without append", R"({"type":"chat_history","chat":)" + chat + R"(,"lines":[]})",
         "missing field `append`"},
        {"first error met wins",
         R"({"type":"chat_attachment_statuses","statuses":[{"attachment":)" + attachment +
             R"(,"availability":"gone"}]})",
         "unknown variant `gone`, expected one of `local`, `fresh`, `cached`, `unavailable`"},
        {"statuses null", R"({"type":"chat_attachment_statuses","chat_id":"@S","statuses":null})",
         "invalid type: null, expected a sequence"},
        {"screens null", R"(["chat_design_screens","@S",null])",
         "invalid type: null, expected a sequence"},
        {"entries null", R"(["chat_context_listing","@S",null])",
         "invalid type: null, expected a sequence"},
        {"servers null", R"({"type":"mcp_server_list","servers":null})",
         "invalid type: null, expected a sequence"},
        {"lines null",
         R"({"type":"chat_history","chat":)" + chat + R"(,"lines":null,"append":true})",
         "invalid type: null, expected a sequence"},
        {"chat null", R"({"type":"chat_created","chat":null})",
         "invalid type: null, expected struct ChatInfo"},
        {"chat_created bare array", R"(["chat_created"])",
         "invalid length 0, expected struct variant ServerMessage::ChatCreated with 1 element"},
        {"chat_created two elements", R"(["chat_created",)" + chat + "," + chat + "]",
         "invalid length 2, expected 1 element in sequence"},
        {"chat_list without chats", R"({"type":"chat_list"})", "missing field `chats`"},
        {"chat_list chats null", R"({"type":"chat_list","chats":null})",
         "invalid type: null, expected a sequence"},
        {"one bad chat fails the list",
         R"({"type":"chat_list","chats":[)" + chat + R"(,{"id":"@T"}]})", "missing field `title`"},
        {"agent_event without both", R"({"type":"agent_event"})", "missing field `run_id`"},
        {"agent_event without event type",
         R"({"type":"agent_event","run_id":"@T","event":{"text":"a"}})", "missing field `type`"},
        {"agent_event unknown event type",
         R"({"type":"agent_event","run_id":"@T","event":{"type":"thinking"}})",
         "unknown variant `thinking`, expected one of `init`, `tool_call_started`, "
         "`tool_call_finished`, `text_delta`, `reasoning`, `stderr`, `result`, `error`"},
        {"agent_event array of one", R"(["agent_event","@T"])",
         "invalid length 1, expected struct variant ServerMessage::AgentEvent with 2 elements"},
        {"scope capitalised",
         R"({"type":"mcp_server_list","servers":[{"name":"a","scope":"Workspace","transport":"t","detail":"d"}]})",
         "unknown variant `Workspace`, expected one of `user`, `project`, `workspace`"},
        {"scope a number", R"(["mcp_server_list",[["a",1,"t","d"]]])",
         "invalid type: integer `1`, expected string or map"},
        {"server without detail",
         R"(["mcp_server_list",[{"name":"a","scope":"user","transport":"t"}]])",
         "missing field `detail`"},
        {"server transport null",
         R"(["mcp_server_list",[{"name":"a","scope":"user","transport":null,"detail":"d"}]])",
         "invalid type: null, expected a string"},
        {"server without name and scope", R"(["mcp_server_list",[{"transport":"t","detail":"d"}]])",
         "missing field `name`"},
        {"server name twice", R"(["mcp_server_list",[{"name":"a","name":"a"}]])",
         "duplicate field `name`"},
        {"server array of three", R"(["mcp_server_list",[["a","user","t"]]])",
         "invalid length 3, expected struct McpServerInfo with 4 elements"},
        {"server array of five", R"(["mcp_server_list",[["a","user","t","d","e"]]])",
         "invalid length 5, expected 4 elements in sequence"},
        {"server a string", R"(["mcp_server_list",["a"]])",
         "invalid type: string \"a\", expected struct McpServerInfo"},
    };
    // The case name is attached to failures because many rows expect the same message, such as the
    // ones with null in place of a list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }
}

TEST(McpServerInfo, UserInterfaceValueSortsKeys) {
    // The key x is unknown to the record, so it must be accepted here and be absent from the value
    // written below.
    auto r = from_str<ServerMessage>(
        R"({"type":"mcp_server_list","servers":[{"name":"a","scope":"project","transport":"t","detail":"d","x":1}]})");
    ASSERT_TRUE(r) << r.error().message;
    // Refers into r, which has to outlive it. Only the list is passed on, so the message's own
    // type key does not appear in the output.
    const auto& servers = protocol::get<msg::McpServerList>(*r).servers;
    // Sorting puts detail first, although name leads in the input. The scope is written as its
    // lower-case name, the same spelling that is read.
    EXPECT_EQ(ui_text(servers), R"([{"detail":"d","name":"a","scope":"project","transport":"t"}])");
}

} // namespace
} // namespace zuvo::protocol
