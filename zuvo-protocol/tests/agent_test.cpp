/*
 * Reads agent events from JSON text and checks what comes back, either as rewritten text or as the
 * exact error message. One table takes the variants through object and array forms, defaults,
 * surplus keys and malformed input. A second test covers the value made for the user interface,
 * where keys are sorted instead of following the event's own order.
 */
#include "read_helpers.hpp"

#include <zuvo/protocol/agent.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace agent_test {

using namespace testing;

TEST(AgentEvent, ReadsAndWritesEveryVariant) {
    // Input, then the written form (every key, none as null) or the exact error text.
    const NamedCase cases[] = {
        {"init bare", R"({"type":"init"})", R"({"type":"init","session_id":null,"model":null})"},
        {"init array", R"(["init"])", R"({"type":"init","session_id":null,"model":null})"},
        {"init tag last", R"({"session_id":"s-1","model":"opus","type":"init"})",
         R"({"type":"init","session_id":"s-1","model":"opus"})"},
        {"tool started without summary", R"({"type":"tool_call_started","id":"t1","name":"Read"})",
         R"({"type":"tool_call_started","id":"t1","name":"Read","input_summary":""})"},
        {"tool finished", R"({"type":"tool_call_finished","ok":false,"id":"t1"})",
         R"({"type":"tool_call_finished","id":"t1","ok":false})"},
        {"text delta drops other keys", R"({"type":"text_delta","text":"Hel","line":"x","ok":1})",
         R"({"type":"text_delta","text":"Hel"})"},
        {"reasoning", R"(["reasoning","thinking"])", R"({"type":"reasoning","text":"thinking"})"},
        {"stderr", R"({"type":"stderr","line":"warn: x"})",
         R"({"type":"stderr","line":"warn: x"})"},
        {"result bare", R"({"type":"result","success":true})",
         R"({"type":"result","success":true,"summary":"","raw":null})"},
        {"result raw null", R"({"type":"result","success":true,"raw":null})",
         R"({"type":"result","success":true,"summary":"","raw":null})"},
        {"result raw kept",
         R"({"type":"result","success":true,"summary":"ok","raw":{"z":[1,{"a":null}],"b":2.5}})",
         R"({"type":"result","success":true,"summary":"ok","raw":{"z":[1,{"a":null}],"b":2.5}})"},
        {"result array", R"(["result",false])",
         R"({"type":"result","success":false,"summary":"","raw":null})"},
        {"error", R"({"type":"error","message":"boom"})", R"({"type":"error","message":"boom"})"},

        {"summary null",
         R"({"type":"tool_call_started","id":"t1","name":"Read","input_summary":null})",
         "invalid type: null, expected a string"},
        {"no name", R"({"type":"tool_call_started","id":"t1"})", "missing field `name`"},
        {"ok as number", R"({"type":"tool_call_finished","id":"t1","ok":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"finished array short", R"(["tool_call_finished","t1"])",
         "invalid length 1, expected struct variant AgentEvent::ToolCallFinished with 2 elements"},
        {"result without success", R"({"type":"result","summary":"s"})", "missing field `success`"},
        {"text missing", R"({"type":"text_delta"})", "missing field `text`"},
        {"text twice", R"({"type":"text_delta","text":"a","text":"b"})", "duplicate field `text`"},
        {"no type", R"({"text":"a"})", "missing field `type`"},
        {"capitalised tag", R"({"type":"Init"})",
         "unknown variant `Init`, expected one of `init`, `tool_call_started`, "
         "`tool_call_finished`, "
         "`text_delta`, `reasoning`, `stderr`, `result`, `error`"},
        {"not an object", "null", "invalid type: null, expected internally tagged enum AgentEvent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = read_text<AgentEvent>(c.text);
        // One expected column serves both outcomes, so a case that reads when it should fail shows
        // its written JSON in place of the message.
        EXPECT_EQ(e ? to_json(*e) : e.error().message, c.expected);
    }
}

TEST(AgentEvent, UserInterfaceValueSortsKeys) {
    // The keys inside raw are sorted too: z comes first in the input and a comes first in the
    // result.
    auto e =
        read_text<AgentEvent>(R"({"type":"result","success":true,"raw":{"z":1,"a":[2]}})");
    ASSERT_TRUE(e);
    EXPECT_EQ(ui_text(*e),
              R"({"raw":{"a":[2],"z":1},"success":true,"summary":"","type":"result"})");
    // Reuses the same result variable, so it needs its own success check before it is
    // dereferenced. The absent session_id is still written, as null.
    e = read_text<AgentEvent>(R"({"type":"init","model":"m"})");
    ASSERT_TRUE(e);
    EXPECT_EQ(ui_text(*e), R"({"model":"m","session_id":null,"type":"init"})");
}

} // namespace
} // namespace zuvo::protocol
