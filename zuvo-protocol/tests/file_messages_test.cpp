// Project-file, node file-system, git and worktree server messages.
#include "read_helpers.hpp"

#include <zuvo/protocol/messages.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace file_messages_test {

using namespace testing;

// JSON fragments that the tests below splice into larger texts. This one gives just the required
// keys of a directory entry; the failure cases show that kind can't be left out.
const std::string entry = R"({"name":"a","path":"d/a","kind":"file","size":3})";
const std::string change = R"({"path":"a","status":"M"})";
// Contains the @S placeholder, so a text built from it must go through ids() before it is read;
// otherwise project_id isn't a valid UUID.
const std::string worktree =
    R"({"path":"/w/t","project_id":"@S","branch":"b","base_sha":"1","head_sha":"2","dirty":false,)"
    R"("team_id":null,"created_at":"2026-12-01T10:00:00Z"})";

// Like a plain read, but expands the id placeholders first, so callers can write @S where a UUID
// is needed. A failed read is recorded and a default-built V returned, because a fatal assertion
// can't be used in a function with a return value.
template <class V> V read_as(const std::string& text) {
    auto r = from_str<ServerMessage>(ids(text));
    EXPECT_TRUE(r) << r.error().message;
    // The order of the conditions matters: r is tested first, so the message is only looked at
    // when there is one.
    return r && holds_alternative<V>(*r) ? get<V>(*r) : V{};
}

// Reads each message once as an object and once as an array and checks that both select the same
// alternative. The field values are left to the next test.
TEST(FileMessages, EveryVariantReadsFromItsObjectAndArrayForms) {
    struct Form {
        std::string object;
        std::string array;
        // The number message_index must return for both spellings. It depends on the numbering of
        // the server messages, so a change to that numbering has to be carried over to this table.
        std::size_t index;
    };
    // Both texts of a row must give the same kind of message, not the same values: the
    // project_file_chunk object has offset 0, its array offset 1. Some objects carry keys that
    // must be ignored, such as hint, a numeric project_id in fs_saved, or projectId beside
    // project_id. Arrays need placeholders for optional fields in the middle, like the two nulls
    // and two zeros in git_status_result, but may drop a defaulted last one: fs_list_result has 5
    // fields and gets 4. The indices run from 101 to 132, and 116 has no row.
    const Form forms[] = {
        {R"({"type":"project_file_list","project_id":"@S","path":"","entries":[)" + entry + "]}",
         R"(["project_file_list","@S","",[]])", 101},
        {R"({"type":"project_file_content","project_id":"@S","path":"a","content":"x","sha256":"h"})",
         R"(["project_file_content","@S","a","x","h"])", 102},
        {R"({"type":"project_file_binary","project_id":"@S","path":"a","data":"aGk=","mime":"m","sha256":"h"})",
         R"(["project_file_binary","@S","a","","m","h"])", 103},
        {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0,"total_size":0,"eof":true})",
         R"(["project_file_chunk","r","aGk=",1,3,false])", 104},
        {R"({"type":"project_file_chunk_error","request_id":"r","message":"m"})",
         R"(["project_file_chunk_error","r","m"])", 105},
        {R"({"type":"project_file_error","project_id":"@S","path":"a","message":"m"})",
         R"(["project_file_error","@S","a","m"])", 106},
        {R"({"type":"git_status_result","project_id":"@S","is_repo":true,"staged":[)" + change +
             R"(],"unstaged":[],"untracked":["u"]})",
         R"(["git_status_result","@S",true,null,null,0,0,[],[],[]])", 107},
        {R"({"type":"git_diff_result","project_id":"@S","path":"a","staged":false,"patch":""})",
         R"(["git_diff_result","@S","a",true,"p"])", 108},
        {R"({"type":"git_error","message":"m","project_id":"@S","hint":1})",
         R"(["git_error","@S","m"])", 109},
        {R"({"type":"git_action_result","project_id":"@S","action":"push","message":"ok"})",
         R"(["git_action_result","@S","stage","ok"])", 110},
        {R"({"type":"git_action_error","project_id":"@S","action":"commit","message":"no"})",
         R"(["git_action_error","@S","unstage","no"])", 111},
        {R"({"type":"worktree_created","worktree":)" + worktree + "}",
         R"(["worktree_created",)" + worktree + "]", 112},
        {R"({"type":"worktree_list","project_id":"@S","worktrees":[]})",
         R"(["worktree_list","@S",[)" + worktree + "]]", 113},
        {R"({"type":"worktree_removed","project_id":"@S","path":"/w/t"})",
         R"(["worktree_removed","@S","/w/t"])", 114},
        {R"({"type":"worktree_error","project_id":"@S","message":"m"})",
         R"(["worktree_error","@S","m"])", 115},
        {R"({"type":"project_file_saved","project_id":"@S","path":"a","sha256":"h"})",
         R"(["project_file_saved","@S","a","h"])", 117},
        {R"({"type":"project_file_write_conflict","project_id":"@S","path":"a","current_sha256":"h"})",
         R"(["project_file_write_conflict","@S","a","h"])", 118},
        {R"({"type":"project_fs_action_result","project_id":"@S","request_id":"r","path":"b"})",
         R"(["project_fs_action_result","@S","r","b"])", 119},
        {R"({"type":"project_fs_action_error","project_id":"@S","request_id":"r","message":"m"})",
         R"(["project_fs_action_error","@S","r","m"])", 120},
        {R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[)" + entry + "]}",
         R"(["fs_list_result","n","/",null,[]])", 121},
        {R"({"type":"fs_tree_result","node_id":"n","path":"/","files":[{"path":"a","size":1}]})",
         R"(["fs_tree_result","n","/",[],true])", 122},
        {R"({"type":"fs_text_content","node_id":"n","path":"a","content":"c","sha256":"h"})",
         R"(["fs_text_content","n","a","c","h"])", 123},
        {R"({"type":"fs_binary_content","node_id":"n","path":"a","data":"","mime":"m","sha256":"h"})",
         R"(["fs_binary_content","n","a","","m","h"])", 124},
        {R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"","offset":0,"total_size":18446744073709551615,"eof":false})",
         R"(["fs_chunk","r","n","",0,0,true])", 125},
        {R"({"type":"fs_chunk_error","request_id":"r","node_id":"n","message":"m"})",
         R"(["fs_chunk_error","r","n","m"])", 126},
        {R"({"type":"fs_error","node_id":"n","path":"a","message":"m"})",
         R"(["fs_error","n","a","m"])", 127},
        {R"({"type":"fs_saved","node_id":"n","path":"a","sha256":"h","project_id":7})",
         R"(["fs_saved","n","a","h"])", 128},
        {R"({"type":"fs_write_conflict","node_id":"n","path":"a","current_sha256":"h"})",
         R"(["fs_write_conflict","n","a","h"])", 129},
        {R"({"type":"fs_action_result","node_id":"n","request_id":"r","path":"p"})",
         R"(["fs_action_result","n","r","p"])", 130},
        {R"({"type":"fs_action_error","node_id":"n","request_id":"r","message":"m"})",
         R"(["fs_action_error","n","r","m"])", 131},
        {R"({"type":"project_files_changed","project_id":"@S","projectId":1,"":2})",
         R"(["project_files_changed","@S"])", 132},
    };
    for (const auto& f : forms) {
        // The object text goes first, so a failure in it ends the test before the array text of
        // the same row is tried.
        for (const auto& text : {f.object, f.array}) {
            // Shows the text as written in the table, with its placeholders, which makes the row
            // easy to find by search.
            SCOPED_TRACE(text);
            auto r = from_str<ServerMessage>(ids(text));
            // Must be fatal, because the next line reads the message out of the result.
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(message_index(*r), f.index);
        }
    }
}

// Checks field contents for four messages, chiefly the defaults of omitted fields and the order of
// array elements.
TEST(FileMessages, ValuesArriveAsSent) {
    // Branch, upstream, ahead and behind are left out, while dirty is unknown to this message and
    // holds an object. The first group must take its defaults and the unknown key must be skipped
    // whole.
    auto status = read_as<msg::GitStatusResult>(
        R"({"type":"git_status_result","project_id":"@S","is_repo":true,"staged":[],)"
        R"("unstaged":[)" + change + R"(],"untracked":[],"dirty":{"x":1}})");
    // One check covers both optionals: it fails as soon as either of them holds a value.
    EXPECT_FALSE(status.branch || status.upstream);
    EXPECT_EQ(status.ahead, 0u);
    EXPECT_EQ(status.behind, 0u);
    // Fatal, since the next line takes element 0.
    ASSERT_EQ(status.unstaged.size(), 1u);
    EXPECT_EQ(status.unstaged[0].status, "M");

    // The numbers 5 and 7 differ so that swapping offset and total_size would be noticed. The
    // base64 text aGk= stands for the two bytes of "hi".
    auto chunk = read_as<msg::FsChunk>(R"(["fs_chunk","r","n","aGk=",5,7,true])");
    EXPECT_EQ(chunk.data, (Bytes{'h', 'i'}));
    EXPECT_EQ(chunk.offset, 5u);
    EXPECT_EQ(chunk.total_size, 7u);
    EXPECT_TRUE(chunk.eof);

    // Without the keys, parent is unset and truncated is false. A null for truncated isn't the
    // same as leaving it out and is refused, as the failure cases show.
    auto list = read_as<msg::FsListResult>(R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[]})");
    EXPECT_FALSE(list.parent);
    EXPECT_FALSE(list.truncated);

    // Pull is the one git action that the table of forms doesn't use; push, stage, commit and
    // unstage occur there.
    auto action = read_as<msg::GitActionError>(
        R"({"type":"git_action_error","project_id":"@S","action":"pull","message":"m"})");
    EXPECT_EQ(action.action, GitAction::pull);
}

// Pins the exact error for malformed texts, including which error wins when a text has several.
TEST(FileMessages, Failures) {
    // A bad value is reported while the fields are being read, so it wins over a missing one:
    // untracked with a number fails first although is_repo is absent too. A repeated key counts as
    // a duplicate even if its first value was null. Keys are matched by case, so Path is ignored
    // and path is missing. The number 1.0 is refused as a u64 although it is whole, and 4294967296
    // is one more than a u32 can hold. The status array with three values reports length 6,
    // because positions 3 to 5 have defaults and staged at 6 has none.
    const NamedCase cases[] = {
        {"chunk without eof",
         R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0,"total_size":0})",
         "missing field `eof`"},
        {"fs chunk without eof",
         R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"","offset":0,"total_size":0})",
         "missing field `eof`"},
        {"offset negative",
         R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"","offset":-1,"total_size":0,"eof":true})",
         "invalid value: integer `-1`, expected u64"},
        {"offset fraction",
         R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"","offset":1.0,"total_size":0,"eof":true})",
         "invalid type: floating point `1.0`, expected u64"},
        {"data not base64",
         R"({"type":"project_file_binary","project_id":"@S","path":"a","data":"!!!!","mime":"m","sha256":"h"})",
         "Invalid symbol 33, offset 0."},
        {"truncated null", R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[],"truncated":null})",
         "invalid type: null, expected a boolean"},
        {"entry without kind",
         R"({"type":"fs_list_result","node_id":"n","path":"/","entries":[{"name":"a","path":"a","size":1}]})",
         "missing field `kind`"},
        {"path in another case", R"({"type":"fs_saved","node_id":"n","Path":"a","sha256":"h"})",
         "missing field `path`"},
        {"path twice", R"({"type":"fs_saved","node_id":"n","path":"a","path":"a","sha256":"h"})",
         "duplicate field `path`"},
        {"fs_saved bare", R"({"type":"fs_saved"})", "missing field `node_id`"},
        {"fs chunk array short", R"(["fs_chunk","r","n","",0,0])",
         "invalid length 5, expected struct variant ServerMessage::FsChunk with 6 elements"},
        {"fs chunk array long", R"(["fs_chunk","r","n","",0,0,true,1])",
         "invalid length 7, expected 6 elements in sequence"},
        {"fs list array without entries", R"(["fs_list_result","n","/",null])",
         "invalid length 3, expected struct variant ServerMessage::FsListResult with 5 elements"},
        {"project file node id is a uuid",
         R"({"type":"project_file_error","project_id":"n","path":"a","message":"m"})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
         "followed by [0-9a-fA-F-], found `n` at 1"},
        {"ahead null", R"({"type":"git_status_result","project_id":"@S","is_repo":true,"ahead":null})",
         "invalid type: null, expected u32"},
        {"ahead negative", R"({"type":"git_status_result","project_id":"@S","is_repo":true,"ahead":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"ahead over", R"({"type":"git_status_result","project_id":"@S","is_repo":true,"ahead":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"is_repo null", R"({"type":"git_status_result","project_id":"@S","is_repo":null})",
         "invalid type: null, expected a boolean"},
        {"missing is_repo and untracked", R"({"type":"git_status_result","project_id":"@S"})",
         "missing field `is_repo`"},
        {"bad untracked before missing is_repo",
         R"({"type":"git_status_result","project_id":"@S","untracked":[1]})",
         "invalid type: integer `1`, expected a string"},
        {"branch twice after null",
         R"({"type":"git_status_result","branch":null,"branch":"m"})", "duplicate field `branch`"},
        {"status array of three", R"(["git_status_result","@S",true,null])",
         "invalid length 6, expected struct variant ServerMessage::GitStatusResult with 9 elements"},
        {"status array of eight", R"(["git_status_result","@S",true,null,null,0,0,[],[]])",
         "invalid length 8, expected struct variant ServerMessage::GitStatusResult with 9 elements"},
        {"action wrong case", R"({"type":"git_action_result","project_id":"@S","action":"Commit","message":""})",
         "unknown variant `Commit`, expected one of `commit`, `push`, `pull`, `stage`, `unstage`"},
        {"git error bare", R"({"type":"git_error"})", "missing field `project_id`"},
        {"git error array short", R"(["git_error","@S"])",
         "invalid length 1, expected struct variant ServerMessage::GitError with 2 elements"},
        {"git error array long", R"(["git_error","@S","m",1])",
         "invalid length 3, expected 2 elements in sequence"},
        {"worktree missing", R"({"type":"worktree_created"})", "missing field `worktree`"},
        {"worktree created array long", R"(["worktree_created",)" + worktree + ",1]",
         "invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : cases) {
        // The name is traced and not the text, as many texts here differ in a single value and the
        // name says which one matters.
        SCOPED_TRACE(c.name);
        // The placeholders are expanded first, so a row fails for the reason it names and not
        // because @S isn't a UUID.
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }
}

} // namespace
} // namespace zuvo::protocol
