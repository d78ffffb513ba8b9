/*
 * Reads chat records from JSON and checks the values, the error texts and what is written back.
 * The fixtures carry @S and @T in place of ids, so a text built from them has to pass through
 * `ids` before it is parsed. Records are read from text with read_text and error_of, while
 * settings and attachment items are read from an already parsed value with from_value. Object and
 * array forms are both covered, and written forms are compared as exact strings.
 */
#include "read_helpers.hpp"

#include <zuvo/protocol/chat.hpp>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace chat_test {

using namespace testing;

// The object is left open: a test appends further keys, if it has any, and then the closing brace.
// updated_at carries an offset and a two-digit fraction, so that reading and writing it back
// changes its spelling.
const std::string minimal_chat =
    R"({"id":"@S","title":"Fix login","provider":"codex","workspace_kind":"notes",)"
    R"("workspace_dir":"/vault","is_working":false,"created_at":"2026-12-01T10:00:00Z",)"
    R"("updated_at":"2026-12-01T10:00:00.25+01:00")";

// A complete object, unlike minimal_chat. It is spliced into larger texts before `ids` runs,
// because its own id is still the @T mark.
const std::string attachment =
    R"({"id":"@T","node_id":null,"node_label":"box","path":"/src","kind":"dir","added_at":"2026-12-01T10:00:00Z"})";

TEST(ChatInfo, MinimalRecordWritesEveryKeyButProjectId) {
    auto c = read_text<ChatInfo>(ids(minimal_chat + "}"));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_TRUE(c->attachments.empty());
    EXPECT_EQ(c->mcp_servers, std::nullopt);
    // 10:00:00.25+01:00 becomes 09:00:00.250Z: the offset is taken off to give UTC and the
    // fraction is padded to three digits. created_at has no fraction and gains none. Absent values
    // are written as null, except project_id, whose key is left out.
    const auto written = ids(
        R"({"id":"@S","title":"Fix login","provider":"codex","model":null,"permission_mode":null,)"
        R"("mcp_servers":null,"workspace_kind":"notes","workspace_dir":"/vault","session_id":null,)"
        R"("attachments":[],"is_working":false,"last_answer_at":null,)"
        R"("created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T09:00:00.250Z"})");
    EXPECT_EQ(to_json(*c), written);
    // The normalised text must read back to an equal record, so nothing is lost by writing it.
    EXPECT_EQ(read_text<ChatInfo>(written).value(), *c);
    // ui_text gives the same keys and values as to_json, but in alphabetical order; to_json keeps
    // the record's own field order.
    EXPECT_EQ(
        ui_text(*c),
        ids(R"({"attachments":[],"created_at":"2026-12-01T10:00:00Z","id":"@S","is_working":false,)"
            R"("last_answer_at":null,"mcp_servers":null,"model":null,"permission_mode":null,)"
            R"("provider":"codex","session_id":null,"title":"Fix login",)"
            R"("updated_at":"2026-12-01T09:00:00.250Z","workspace_dir":"/vault","workspace_kind":"notes"})"));
}

// With project_id present, the record has its full set of 15 keys, which the array form below
// depends on.
TEST(ChatInfo, FullRecordRoundTripsAndEmptyServerListStaysEmpty) {
    const auto full = ids(
        R"({"id":"@S","project_id":"@T","title":"t","provider":"open_router","model":"m",)"
        R"("permission_mode":"plan","mcp_servers":[],"workspace_kind":"design","workspace_dir":"/d",)"
        R"("session_id":"@T","attachments":[)" +
        attachment +
        R"(],"is_working":true,)"
        R"("last_answer_at":"2026-12-01T11:00:00Z","created_at":"2026-12-01T10:00:00Z",)"
        R"("updated_at":"2026-12-01T11:00:00Z"})");
    auto c = read_text<ChatInfo>(full);
    ASSERT_TRUE(c) << c.error().message;
    // The optional must be engaged and hold an empty list. Reading [] as absent would turn it into
    // null on the way out.
    ASSERT_TRUE(c->mcp_servers);
    EXPECT_TRUE(c->mcp_servers->empty());
    EXPECT_EQ(c->attachments.at(0).node_id, std::nullopt);
    EXPECT_EQ(to_json(*c), full);

    // Derives the array form from the object form by dropping the keys. This works because `full`
    // lists its keys in field order and a Boost.JSON object iterates in insertion order while
    // nothing is erased.
    const auto object = boost::json::parse(full);
    boost::json::array values;
    for (const auto& m : object.as_object())
        values.push_back(m.value());
    EXPECT_EQ(read_text<ChatInfo>(boost::json::serialize(values)).value(), *c);
    // Kept so that the full array can be restored after the short one is tested. With 14 values
    // the last field is missing; putting it back and adding a null gives 16, one too many, which
    // has a different error text.
    const auto last = values.back();
    values.pop_back();
    EXPECT_EQ(error_of<ChatInfo>(boost::json::serialize(values)),
              "invalid length 14, expected struct ChatInfo with 15 elements");
    values.push_back(last);
    values.push_back(nullptr);
    EXPECT_EQ(error_of<ChatInfo>(boost::json::serialize(values)),
              "invalid length 16, expected 15 elements in sequence");
}

TEST(ChatRecords, ReadingErrors) {
    // Since minimal_chat already has is_working, passing that key again as `extra` is what
    // produces the duplicate field case.
    const auto chat = [](std::string extra) { return ids(minimal_chat + extra + "}"); };
    // "<ok>" is the expected result of a read that succeeds, here with a null server list and an
    // unknown key. A wrong type or unknown variant is reported ahead of fields still missing:
    // {"id":"@S","title":5} has no provider, yet the error is about the title.
    const NamedCase cases[] = {
        {"mcp_servers null", chat(R"(,"mcp_servers":null,"newer":[1])"), "<ok>"},
        {"attachments null", chat(R"(,"attachments":null)"),
         "invalid type: null, expected a sequence"},
        {"is_working text", ids(R"({"id":"@S","is_working":"true"})"),
         "invalid type: string \"true\", expected a boolean"},
        {"is_working twice", chat(R"(,"is_working":true)"), "duplicate field `is_working`"},
        {"workspace kind capitalised",
         ids(R"({"id":"@S","title":"t","provider":"claude","workspace_kind":"Notes"})"),
         "unknown variant `Notes`, expected one of `dedicated`, `notes`, `design`"},
        {"no provider",
         ids(R"({"id":"@S","title":"t","workspace_kind":"notes","workspace_dir":"/"})"),
         "missing field `provider`"},
        {"no is_working",
         ids(R"({"id":"@S","title":"t","provider":"claude","workspace_kind":"notes","workspace_dir":"/",)"
             R"("created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T10:00:00Z"})"),
         "missing field `is_working`"},
        {"title a number", ids(R"({"id":"@S","title":5})"),
         "invalid type: integer `5`, expected a string"},
        {"bad attachment kind",
         chat(R"(,"attachments":[{"id":"@T","node_label":"b","path":"/","kind":"folder"}])"),
         "unknown variant `folder`, expected `file` or `dir`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of<ChatInfo>(c.text), c.expected);
    }

    // file_count is a u32, so 4294967296, one above its maximum of 4294967295, is refused like -1.
    // The array may stop after the two required elements, but a sixth element is an error.
    const NamedCase statuses[] = {
        {"availability stale",
         ids(R"({"attachment":)" + attachment + R"(,"availability":"stale"})"),
         "unknown variant `stale`, expected one of `local`, `fresh`, `cached`, `unavailable`"},
        {"file_count negative",
         ids(R"({"attachment":)" + attachment + R"(,"availability":"cached","file_count":-1})"),
         "invalid value: integer `-1`, expected u32"},
        {"file_count too large",
         ids(R"({"attachment":)" + attachment +
             R"(,"availability":"cached","file_count":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {"array of two", ids("[" + attachment + R"(,"fresh"])"), "<ok>"},
        {"array of six", ids("[" + attachment + R"(,"fresh",null,1,null,0])"),
         "invalid length 6, expected 5 elements in sequence"},
    };
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of<ChatAttachmentStatus>(c.text), c.expected);
    }

    // A default covers a missing key, not a null: `truncated` may be left out, as the next test
    // shows, but null is not a boolean. `files` has no default.
    EXPECT_EQ(
        error_of<ChatContextEntry>(ids(R"({"status":{"attachment":)" + attachment +
                                      R"(,"availability":"local"},"files":[],"truncated":null})")),
        "invalid type: null, expected a boolean");
    EXPECT_EQ(error_of<ChatContextEntry>(
                  ids(R"({"status":{"attachment":)" + attachment + R"(,"availability":"local"}})")),
              "missing field `files`");
    EXPECT_EQ(error_of<ChatContextFileEntry>(R"({"path":"/a","size":-5})"),
              "invalid value: integer `-5`, expected u64");
    EXPECT_EQ(error_of<ChatDesignScreen>(R"(["home.html"])"),
              "invalid length 1, expected struct ChatDesignScreen with 2 elements");
}

TEST(ChatRecords, DefaultsAndWrittenForms) {
    // The keys arrive in reverse order, and writing puts attachment first again. The fields left
    // out come back as null, or 0 for file_count.
    auto status = read_text<ChatAttachmentStatus>(
        ids(R"({"availability":"unavailable","attachment":)" + attachment + "}"));
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->file_count, 0u);
    EXPECT_EQ(
        to_json(*status),
        ids(R"({"attachment":)" + attachment +
            R"(,"availability":"unavailable","cached_at":null,"file_count":0,"message":null})"));

    // One list mixes the object and the array form of a file entry. The second size is 2^64 - 1,
    // the largest u64, which would be lost if it passed through a signed integer or a double.
    auto entry = read_text<ChatContextEntry>(ids(
        R"({"status":{"attachment":)" + attachment +
        R"(,"availability":"cached","cached_at":"2026-12-01T10:00:00Z","file_count":2},)"
        R"("files":[{"path":"/src/a.rs","size":10},["/src/b.rs",18446744073709551615,true]]})"));
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_FALSE(entry->truncated);
    EXPECT_FALSE(entry->files.at(0).cached);
    EXPECT_TRUE(entry->files.at(1).cached);
    EXPECT_EQ(entry->files.at(1).size, 18446744073709551615ull);

    auto screen = read_text<ChatDesignScreen>(R"(["home.html","<p>hi</p>"])");
    ASSERT_TRUE(screen);
    EXPECT_EQ(to_json(*screen), R"({"name":"home.html","html":"<p>hi</p>"})");
}

// Settings and attachment items arrive as command arguments and leave inside requests.
TEST(ChatInputs, ArgumentsReadAndRequestFormsWrite) {
    // permissionMode in camel case is an unknown key: it is ignored without an error, and
    // permission_mode stays null.
    const std::pair<const char*, const char*> settings[] = {
        {R"({})", R"({"model":null,"permission_mode":null,"mcp_servers":null})"},
        {R"({"permissionMode":"plan"})",
         R"({"model":null,"permission_mode":null,"mcp_servers":null})"},
        {R"({"model":"m","mcp_servers":[]})",
         R"({"model":"m","permission_mode":null,"mcp_servers":[]})"},
    };
    for (const auto& [in, out] : settings) {
        SCOPED_TRACE(in);
        auto s = from_value<ChatSettings>(boost::json::parse(in));
        ASSERT_TRUE(s);
        EXPECT_EQ(to_json(*s), out);
    }

    // An empty node_id is not treated as absent. It goes to the UUID parser, which finds 0 of the
    // 32 digits it expects.
    const NamedCase items[] = {
        {"no kind", R"({"path":"/a"})", "missing field `kind`"},
        {"empty node_id", R"({"node_id":"","path":"/a","kind":"file"})",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 0"},
    };
    for (const auto& c : items) {
        SCOPED_TRACE(c.name);
        auto r = from_value<ChatAttachmentInput>(boost::json::parse(c.text));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.expected);
    }
    // A null node_id and a missing node_label are read alike, and both are written as null.
    auto item = from_value<ChatAttachmentInput>(
        boost::json::parse(R"({"node_id":null,"path":"/a","kind":"dir"})"));
    ASSERT_TRUE(item);
    EXPECT_EQ(to_json(*item), R"({"node_id":null,"node_label":null,"path":"/a","kind":"dir"})");

    EXPECT_EQ(to_json(ChatFileUpload{"empty.txt", {}}), R"({"name":"empty.txt","data":""})");
    // Bytes ff 00 68 split into the 6-bit values 63, 48, 1 and 40, giving /wBo. The zero byte must
    // not end the data, and value 63 shows that the standard alphabet with a slash is used.
    EXPECT_EQ(to_json(ChatFileUpload{"a.png", {0xff, 0x00, 'h'}}),
              R"({"name":"a.png","data":"/wBo"})");
    EXPECT_EQ(to_json(ChatWorkspaceKind::design), R"("design")");
}

} // namespace
} // namespace zuvo::protocol
