// Notes, notes-settings, OpenRouter, SSH, agent-document and agent-asset server messages.
#include "read_helpers.hpp"

#include <zuvo/protocol/messages.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace vault_messages_test {

using namespace testing;

// These fragments are spliced into the messages below, so that the lists and nested records are
// read with real content. They stay in object form even where the message around them is an array.
const std::string entry = R"({"name":"a.md","path":"a.md","kind":"file","size":3})";
// One context list is empty and the other filled, so both cases are read in a single hit.
const std::string hit =
    R"({"path":"a.md","line":1,"column":2,"line_text":"x","before":[],"after":["y"]})";
// The unset settings are sent as explicit nulls, while node_id and similar optional keys of the
// messages below are often left out; both ways have to read as "no value".
const std::string settings =
    R"({"configured":true,"enabled":true,"local_dir":null,"resolved_dir":"/v","bucket":null,)"
    R"("endpoint":null,"region":null,"access_key_set":true,"secret_key_set":false,)"
    R"("sync_interval_secs":60,"sync_enabled":true})";
// @S and @T are placeholders, which ids() replaces before parsing. Unreplaced they would be
// rejected, because these members are read as UUIDs.
const std::string connection =
    R"({"id":"@S","node_id":null,"name":"c","host":"h","username":"u","auth":{"method":"agent"},)"
    R"("created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T10:00:00Z"})";
const std::string credential =
    R"({"id":"@T","name":"k","kind":"key","created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T10:00:00Z"})";
const std::string doc =
    R"({"id":"@S","scope":{"kind":"user"},"targets":[],"created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T10:00:00Z"})";
// "kind" occurs twice at different depths: inside scope it selects the scope, outside it gives the
// asset's own kind. The reader must not mix the two.
const std::string asset =
    R"({"id":"@T","scope":{"kind":"user"},"kind":"skill","rel_path":"s","content":"c",)"
    R"("created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T10:00:00Z"})";

// A message can arrive as an object with a "type" key or as an array whose first element is the
// type and whose other elements are the fields in order. Both spellings of a row must select the
// same alternative of ServerMessage.
TEST(VaultMessages, EveryVariantReadsFromItsObjectAndArrayForms) {
    struct Form {
        std::string object;
        std::string array;
        // Expected message_index. The rows run from 133 to 168 without a gap, so adding, removing
        // or moving an alternative ahead of these shifts the numbers and the table has to follow.
        std::size_t index;
    };
    // Arrays have no keys, so an absent optional field in the middle needs a null to hold its
    // place: note_saved is type, null, path, hash. Some trailing fields may be dropped, as in
    // notes_sync_result, which gives four of its six values. The object rows also show that an
    // unknown key is ignored ("x" in notes_changed), and ["user"] in agent_asset_status shows that
    // a nested scope may be an array too.
    const Form forms[] = {
        {R"({"type":"note_list","vault_dir":"/v","entries":[)" + entry + "]}",
         R"(["note_list",null,"/v",[],1700000000])", 133},
        {R"({"type":"note_content","node_id":"n","path":"a.md","content":"c","sha256":"h"})",
         R"(["note_content",null,"a.md","c","h"])", 134},
        {R"({"type":"note_binary","path":"a.png","data":"aGk=","mime":"image/png","sha256":"h"})",
         R"(["note_binary","n","a.png","","m","h"])", 135},
        {R"({"type":"note_saved","path":"a.md","sha256":"h"})", R"(["note_saved",null,"a.md","h"])",
         136},
        {R"({"type":"note_write_conflict","path":"a.md","current_sha256":"h"})",
         R"(["note_write_conflict",null,"a.md","h"])", 137},
        {R"({"type":"note_action_result","request_id":"r","path":"p"})",
         R"(["note_action_result",null,"r","p"])", 138},
        {R"({"type":"note_search_results","request_id":"r","hits":[)" + hit + "]}",
         R"(["note_search_results",null,"r",[]])", 139},
        {R"({"type":"note_error","message":"not configured"})",
         R"(["note_error",null,null,null,"m"])", 140},
        {R"({"type":"notes_changed","x":1})", R"(["notes_changed"])", 141},
        {R"({"type":"notes_settings","settings":)" + settings + "}",
         R"(["notes_settings","n",)" + settings + "]", 142},
        {R"({"type":"notes_settings_error","message":"m"})", R"(["notes_settings_error",null,"m"])",
         143},
        {R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":"environment"}})",
         R"(["open_router_settings",{"api_key_set":false}])", 144},
        {R"({"type":"notes_sync_result","direction":"both","pulled":1,"pushed":2,"error":"e"})",
         R"(["notes_sync_result",null,"pull",0,0])", 145},
        {R"({"type":"notes_s3_test_result","ok":true,"message":"fine"})",
         R"(["notes_s3_test_result",null,false,"no"])", 146},
        {R"({"type":"ssh_connections","node_id":"n","connections":[)" + connection + "]}",
         R"(["ssh_connections","n",[]])", 147},
        {R"({"type":"ssh_connection_saved","node_id":"n","connection":)" + connection + "}",
         R"(["ssh_connection_saved","n",)" + connection + "]", 148},
        {R"({"type":"ssh_connection_deleted","node_id":"n","id":"@S"})",
         R"(["ssh_connection_deleted","n","@S"])", 149},
        {R"({"type":"ssh_connected","node_id":"n","connection_id":"@S","session_id":"@T"})",
         R"(["ssh_connected","n","@S","@T"])", 150},
        {R"({"type":"ssh_credentials","node_id":"n","credentials":[)" + credential + "]}",
         R"(["ssh_credentials","n",[]])", 151},
        {R"({"type":"ssh_credential_saved","node_id":"n","credential":)" + credential + "}",
         R"(["ssh_credential_saved","n",)" + credential + "]", 152},
        {R"({"type":"ssh_credential_deleted","node_id":"n","id":"@T"})",
         R"(["ssh_credential_deleted","n","@T"])", 153},
        {R"({"type":"ssh_error","node_id":"n","message":"m"})", R"(["ssh_error","n","m"])", 154},
        {R"({"type":"agent_docs","docs":[)" + doc + "]}", R"(["agent_docs",[]])", 155},
        {R"({"type":"agent_doc_saved","doc":)" + doc + "}", R"(["agent_doc_saved",)" + doc + "]",
         156},
        {R"({"type":"agent_doc_deleted","id":"@S"})", R"(["agent_doc_deleted","@S"])", 157},
        {R"({"type":"agent_doc_discovered","node_id":"n","scope":{"kind":"user"},"files":[]})",
         R"(["agent_doc_discovered","n",{"kind":"project","project_id":"@S"},[]])", 158},
        {R"({"type":"agent_doc_status","node_id":"n","doc_id":"@S","targets":[]})",
         R"(["agent_doc_status","n","@S",[]])", 159},
        {R"({"type":"agent_doc_applied","node_id":"n","doc_id":"@S","results":[]})",
         R"(["agent_doc_applied","n","@S",[]])", 160},
        {R"({"type":"agent_doc_error","message":"m"})", R"(["agent_doc_error","m"])", 161},
        {R"({"type":"agent_assets","assets":[)" + asset + "]}", R"(["agent_assets",[]])", 162},
        {R"({"type":"agent_asset_saved","asset":)" + asset + "}",
         R"(["agent_asset_saved",)" + asset + "]", 163},
        {R"({"type":"agent_asset_deleted","id":"@T"})", R"(["agent_asset_deleted","@T"])", 164},
        {R"({"type":"agent_assets_discovered","node_id":"n","scope":{"kind":"user"},"assets":[]})",
         R"(["agent_assets_discovered","n",{"kind":"user"},[]])", 165},
        {R"({"type":"agent_asset_status","node_id":"n","scope":{"kind":"user"},"items":[]})",
         R"(["agent_asset_status","n",["user"],[]])", 166},
        {R"({"type":"agent_assets_applied","node_id":"n","results":[]})",
         R"(["agent_assets_applied","n",[]])", 167},
        {R"({"type":"agent_asset_error","message":"m"})", R"(["agent_asset_error","m"])", 168},
    };
    for (const auto& f : forms) {
        // The braces make a list of two string copies that lives until the loop ends, so the
        // reference stays valid.
        for (const auto& text : {f.object, f.array}) {
            SCOPED_TRACE(text);
            // ids() runs only here, so the trace above still prints the text with its
            // placeholders.
            auto r = from_str<ServerMessage>(ids(text));
            // Stops the test on failure, since *r below needs a parsed message.
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(message_index(*r), f.index);
        }
    }
}

// The table test looks only at which alternative was chosen; this one looks at the values that
// land in the fields.
TEST(VaultMessages, ValuesArriveAsSent) {
    // Five values follow the type: node, direction, pulled 3, pushed 4 and the time. The sixth,
    // error, is left off.
    auto r = from_str<ServerMessage>(R"(["notes_sync_result","n","push",3,4,1700000000])");
    ASSERT_TRUE(r) << r.error().message;
    const auto& sync = protocol::get<msg::NotesSyncResult>(*r);
    EXPECT_EQ(sync.direction, NotesSyncDirection::push);
    // pulled and pushed were given different numbers, so a swap of the two would show up here as
    // 3.
    EXPECT_EQ(sync.pushed, 4u);
    EXPECT_EQ(sync.last_sync_unix, 1700000000);
    // The dropped last element has to read as no error rather than fail the message.
    EXPECT_FALSE(sync.error);

    // Assigning to r replaces the message that sync refers to, so checks on sync have to stay
    // above this line.
    r = from_str<ServerMessage>(R"({"type":"note_error","path":"a.md","message":"Not Valid UTF-8"})");
    ASSERT_TRUE(r);
    const auto& err = protocol::get<msg::NoteError>(*r);
    // Neither key was sent, and the expression is false only if both optionals are empty.
    EXPECT_FALSE(err.node_id || err.request_id);
    EXPECT_EQ(err.path, "a.md");
}

TEST(VaultMessages, Failures) {
    // Reported lengths leave out the type: ["note_saved","a.md","h"] counts as 2, because "a.md"
    // is taken for the node, "h" for the path, and the hash is missing. A short array is told the
    // variant and its full element count, a long one only how many elements were expected. The
    // note_list row shows a field that may be absent from an object but not from an array: the
    // time. In the base64 row, "QR==" fails because R is 17, binary 010001, and the four low bits
    // that padding leaves over must be zero; 82 is R's ASCII code.
    const NamedCase cases[] = {
        {"note array without node", R"(["note_saved","a.md","h"])",
         "invalid length 2, expected struct variant ServerMessage::NoteSaved with 3 elements"},
        {"note list array without time", R"(["note_list",null,"/v",[]])",
         "invalid length 3, expected struct variant ServerMessage::NoteList with 4 elements"},
        {"node id number", R"({"type":"note_saved","node_id":5,"path":"a","sha256":"h"})",
         "invalid type: integer `5`, expected a string"},
        {"last sync fraction", R"({"type":"note_list","vault_dir":"/v","entries":[],"last_sync_unix":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"binary bad base64",
         R"({"type":"note_binary","path":"a","data":"QR==","mime":"m","sha256":"h"})",
         "Invalid last symbol 82, offset 1."},
        {"sync array too short", R"(["notes_sync_result",null,"pull",0])",
         "invalid length 3, expected struct variant ServerMessage::NotesSyncResult with 6 elements"},
        {"sync direction unknown",
         R"({"type":"notes_sync_result","direction":"sideways","pulled":0,"pushed":0})",
         "unknown variant `sideways`, expected one of `pull`, `push`, `both`"},
        {"settings missing", R"({"type":"notes_settings","node_id":"n"})", "missing field `settings`"},
        {"open router array long", R"(["open_router_settings",{"api_key_set":true},1])",
         "invalid length 2, expected 1 element in sequence"},
        {"ssh error bare", R"({"type":"ssh_error"})", "missing field `node_id`"},
        {"ssh node id null", R"({"type":"ssh_error","node_id":null,"message":"m"})",
         "invalid type: null, expected a string"},
        {"ssh connected array short", R"(["ssh_connected","n","@S"])",
         "invalid length 2, expected struct variant ServerMessage::SshConnected with 3 elements"},
        {"ssh connections array long", R"(["ssh_connections","n",[],1])",
         "invalid length 3, expected 2 elements in sequence"},
        {"ssh id not a uuid", R"({"type":"ssh_connection_deleted","node_id":"n","id":"x"})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
         "followed by [0-9a-fA-F-], found `x` at 1"},
        {"doc error array long", R"(["agent_doc_error","m",1])",
         "invalid length 2, expected 1 element in sequence"},
        {"doc status array short", R"(["agent_doc_status","n","@S"])",
         "invalid length 2, expected struct variant ServerMessage::AgentDocStatus with 3 elements"},
        {"discovered scope unknown",
         R"({"type":"agent_doc_discovered","node_id":"n","scope":{"kind":"team"},"files":[]})",
         "unknown variant `team`, expected `user` or `project`"},
        {"bad item fails the list",
         R"({"type":"agent_asset_status","node_id":"n","scope":{"kind":"user"},"items":[{"id":"@S"}]})",
         "missing field `kind`"},
        {"applied array short", R"(["agent_assets_applied","n"])",
         "invalid length 1, expected struct variant ServerMessage::AgentAssetsApplied with 2 elements"},
        {"assets discovered array long", R"(["agent_assets_discovered","n",["user"],[],1])",
         "invalid length 4, expected 3 elements in sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole message text is compared, so a change of wording in the reader breaks these
        // rows. Where several fields are missing, the first one is named: a bare ssh_error reports
        // node_id, not message. A fault in one list item fails the entire message, as the item
        // without a kind shows.
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }
}

} // namespace
} // namespace zuvo::protocol
