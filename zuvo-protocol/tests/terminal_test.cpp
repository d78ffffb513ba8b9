/*
 * Feeds JSON texts of terminal-side server messages to the protocol reader and checks the values
 * read and the exact wording of refusals. Texts use the markers @S and @T, which ids turns into
 * test UUIDs before parsing. Accepted texts go through read_as, which returns one message type;
 * the table and the bad long page go through message_outcome, which gives "<ok>" or the error's
 * text. A message may be an object with a type key or an array led by its tag, and both forms are
 * covered. The last two tests build texts long enough to reach other storage and reading paths.
 */
#include "read_helpers.hpp"

#include <zuvo/protocol/messages.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace terminal_test {

using namespace testing;

// A refused text fails the expectation but does not end the test: the caller gets a default V, and
// its later checks run against that. When several checks fail together, look at the first one, as
// the rest may only follow from it. Callers pass the text with its markers still in it, since ids
// is applied here.
template <class V> V read_as(const std::string& text) {
    auto r = from_str<ServerMessage>(ids(text));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? get<V>(*r) : V{};
}

// Covers one fault per text, so the expected string also fixes which fault is reported. An absent
// optional field and one given as null are different cases: request_id of a boundary may be null,
// while seq and more have defaults when absent yet refuse null.
TEST(TerminalMessages, ReadsAndErrors) {
    // Lengths in the array errors leave out the tag. ["output","@S",5] holds two fields after its
    // tag, so the message says length 2 where Output has 3. The overlong result array has seven
    // after its tag against 6. When several fields are missing from an object, the one declared
    // first is named: the boundary text lacks both session_id and cols, and session_id is
    // reported.
    const NamedCase cases[] = {
        {"output seq null", R"({"type":"output","session_id":"@S","seq":null,"data":"x"})",
         "invalid type: null, expected u64"},
        {"output without data", R"({"type":"output","session_id":"@S","seq":1})",
         "missing field `data`"},
        {"output array without data", R"(["output","@S",5])",
         "invalid length 2, expected struct variant ServerMessage::Output with 3 elements"},
        {"output negative seq", R"({"type":"output","session_id":"@S","seq":-1,"data":""})",
         "invalid value: integer `-1`, expected u64"},
        {"boundary request_id null",
         R"({"type":"pty_resize_boundary","session_id":"@S","seq":1,"cols":80,"rows":24,"request_id":null})",
         "<ok>"},
        {"boundary array of four", R"(["pty_resize_boundary","@S",1,80,24])", "<ok>"},
        {"boundary cols too wide",
         R"({"type":"pty_resize_boundary","session_id":"@S","seq":1,"cols":70000,"rows":24})",
         "invalid value: integer `70000`, expected u16"},
        {"boundary first missing in declaration order",
         R"({"type":"pty_resize_boundary","seq":1,"rows":24})", "missing field `session_id`"},
        {"result status in capitals",
         R"({"type":"pty_resize_result","session_id":"@S","request_id":"@T","status":"APPLIED","cols":80,"rows":24})",
         "unknown variant `APPLIED`, expected one of `applied`, `unchanged`, `not_owner`, "
         "`not_found`, `failed`"},
        {"result request_id not a UUID",
         R"({"type":"pty_resize_result","session_id":"@S","request_id":"abc","status":"applied","cols":80,"rows":24})",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
        {"result without request_id",
         R"({"type":"pty_resize_result","session_id":"@S","status":"failed","cols":0,"rows":0})",
         "missing field `request_id`"},
        {"result array ending after cols", R"(["pty_resize_result","@S","@T","failed",80])",
         "invalid length 4, expected struct variant ServerMessage::PtyResizeResult with 6 "
         "elements"},
        {"result array too long", R"(["pty_resize_result","@S","@T","failed",80,24,"m",1])",
         "invalid length 7, expected 6 elements in sequence"},
        {"resync without last_seq", R"({"type":"resync_required","session_id":"@S"})",
         "missing field `last_seq`"},
        {"history lines not strings",
         R"({"type":"session_history","session_id":"@S","lines":["a",1]})",
         "invalid type: integer `1`, expected a string"},
        {"history lines null", R"({"type":"session_history","session_id":"@S","lines":null})",
         "invalid type: null, expected a sequence"},
        {"history more null",
         R"({"type":"session_history","session_id":"@S","lines":[],"more":null})",
         "invalid type: null, expected a boolean"},
        {"history seq with fraction",
         R"({"type":"session_history","session_id":"@S","lines":[],"last_seq":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {"history array too short", R"(["session_history","@S",7])",
         "invalid length 2, expected struct variant ServerMessage::SessionHistory with 7 elements"},
        {"page without stale",
         R"({"type":"session_history_page","session_id":"@S","generation":1,"start_row":0,"total_rows":9,"lines":[]})",
         "missing field `stale`"},
        {"export without content",
         R"({"type":"session_export","session_id":"@S","filename":"s.txt"})",
         "missing field `content`"},
        {"file error without message",
         R"({"type":"session_file_error","session_id":"@S","request_id":"r"})",
         "missing field `message`"},
        {"extra keys ignored",
         R"({"type":"session_file_saved","session_id":"@S","request_id":"r","path":"/p","v2":{}})",
         "<ok>"},
    };
    // The trace prints the case name with a failure, which is the only way to tell the rows apart,
    // as they share one expectation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Acceptance and refusal are compared as plain strings, so a text that is wrongly accepted
        // shows up as "<ok>" against the expected error.
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }
}

TEST(TerminalMessages, FieldValues) {
    // The type key stands last here, so the reader has to find the variant after it has already
    // passed the fields. The missing seq must come out as 0.
    auto out =
        read_as<msg::Output>(R"({"data":"\u001b[1mhi\r\n","session_id":"@S","type":"output"})");
    EXPECT_EQ(out.seq, 0u);
    EXPECT_EQ(out.data, "\x1b[1mhi\r\n");
    // The largest 64-bit unsigned value shows that seq is kept as an integer; a double would round
    // it up to 2^64.
    out = read_as<msg::Output>(R"(["output","@S",18446744073709551615,"x"])");
    EXPECT_EQ(out.seq, 18446744073709551615ull);

    auto boundary = read_as<msg::PtyResizeBoundary>(
        R"({"type":"pty_resize_boundary","session_id":"@S","seq":42,"cols":132,"rows":50,"request_id":"@T"})");
    EXPECT_EQ(boundary.cols, 132);
    // @T stands for sid2, a different UUID from the session's, so a reader that mixed up the two
    // identifiers would be caught.
    EXPECT_EQ(boundary.request_id, parse_uuid(sid2).value());
    EXPECT_EQ(read_as<msg::PtyResizeBoundary>(R"(["pty_resize_boundary","@S",1,80,24])").request_id,
              std::nullopt);

    auto result = read_as<msg::PtyResizeResult>(
        R"({"type":"pty_resize_result","session_id":"@S","request_id":"@T","status":"unchanged","cols":132,"rows":50})");
    // Comparing the whole record also checks that the absent message stays empty and that no field
    // has slipped into its neighbour, which the distinct values 132 and 50 make visible.
    EXPECT_EQ(result, (msg::PtyResizeResult{parse_uuid(sid).value(), parse_uuid(sid2).value(),
                                            PtyResizeStatus::unchanged, 132, 50, std::nullopt}));
    result = read_as<msg::PtyResizeResult>(
        R"(["pty_resize_result","@S","@T","not_owner",80,24,"another client owns the size"])");
    EXPECT_EQ(result.status, PtyResizeStatus::not_owner);
    EXPECT_EQ(result.message, "another client owns the size");
    // Message is the last field and optional, so the array may end after rows: five fields follow
    // the tag instead of six.
    EXPECT_EQ(
        read_as<msg::PtyResizeResult>(R"(["pty_resize_result","@S","@T","failed",1,2])").message,
        std::nullopt);

    EXPECT_EQ(read_as<msg::ResyncRequired>(R"(["resync_required","@S",77])").last_seq, 77u);

    auto history =
        read_as<msg::SessionHistory>(R"({"type":"session_history","session_id":"@S","lines":[]})");
    // Only lines was given besides the session, so these are the defaults: a zero last_seq, no
    // more history, and empty optionals for the row numbers, which keeps "not told" apart from row
    // 0.
    EXPECT_EQ(history.last_seq, 0u);
    EXPECT_FALSE(history.more);
    EXPECT_EQ(history.total_rows, std::nullopt);
    EXPECT_EQ(history.start_row, std::nullopt);
    EXPECT_EQ(history.generation, std::nullopt);
    // The array order is session, last_seq, lines, more, total_rows, start_row, generation. Six of
    // the seven are given, so generation alone stays empty. The differing values 120 and 118 would
    // expose a swap of the two row fields.
    history = read_as<msg::SessionHistory>(R"(["session_history","@S",9,["a","b"],true,120,118])");
    EXPECT_EQ(history.lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(history.more);
    EXPECT_EQ(history.total_rows, 120u);
    EXPECT_EQ(history.start_row, 118u);
    EXPECT_EQ(history.generation, std::nullopt);

    auto page = read_as<msg::SessionHistoryPage>(
        R"({"type":"session_history_page","session_id":"@S","generation":3,"start_row":0,"total_rows":5,"lines":[],"stale":true})");
    EXPECT_TRUE(page.stale);
    EXPECT_EQ(page.generation, 3u);

    auto exported = read_as<msg::SessionExport>(
        R"({"type":"session_export","session_id":"@S","filename":"../x.txt","content":"line\n"})");
    EXPECT_EQ(exported.filename, "../x.txt"); // carried as given; callers reduce it to a safe name
    EXPECT_EQ(exported.content, "line\n");

    // Session-file request identifiers are free text, unlike the resize exchange's UUIDs.
    auto saved = read_as<msg::SessionFileSaved>(
        R"({"type":"session_file_saved","session_id":"@S","request_id":"upload-1","path":"/tmp/a.png"})");
    EXPECT_EQ(saved.request_id, "upload-1");
    EXPECT_EQ(saved.path, "/tmp/a.png");
    auto failed =
        read_as<msg::SessionFileError>(R"(["session_file_error","@S","upload-2","disk full"])");
    EXPECT_EQ(failed.message, "disk full");
}

// Long texts with escapes are read whole: the first one long enough to be kept apart from the
// tree's own storage, and a second long one after it.
TEST(TerminalMessages, LongEscapedTextsReadWhole) {
    // The loop is bounded by the text's size, not by a line count, so the content holds at least
    // 300000 characters. Each line has two quotes, a tab and a newline, so escapes are spread over
    // the whole length.
    std::string content;
    for (int i = 0; content.size() < 300000; ++i)
        content += "line \"" + std::to_string(i) + "\"\tok\n";
    // Here the only escape comes after 70000 plain characters, the opposite of the content's
    // pattern.
    const std::string filename = std::string(70000, 'f') + "\n.txt";
    auto exported = read_as<msg::SessionExport>(
        R"({"type":"session_export","session_id":"@S","content":)" + to_json(content) +
        R"(,"filename":)" + to_json(filename) + "}");
    EXPECT_EQ(exported.content, content);
    EXPECT_EQ(exported.filename, filename);
}

// A page of many lines takes another path than a short one: its texts are read whole, a long
// escaped one too, and a line that is not text stops it at that line, read after read.
TEST(TerminalMessages, LongPages) {
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back("\x1b[32m" + std::to_string(i) + "\x1b[0m \"ok\"");
    // One long line in the middle of short ones: 70000 x and a final newline, so its single escape
    // is at the very end. Lines after it show that reading goes on correctly.
    lines[20].assign(70001, 'x');
    lines[20].back() = '\n';
    std::string list;
    for (const auto& l : lines)
        list += (list.empty() ? "" : ",") + to_json(l);
    // The head stops inside the open list, so the good and the bad text can share it and differ
    // only in how they close.
    const std::string head =
        R"({"type":"session_history_page","session_id":"@S","generation":1,"start_row":0,)"
        R"("total_rows":40,"stale":false,"lines":[)";
    // The number comes after all 40 good lines and has a text behind it, so the reader has already
    // gathered a full list when it must give up.
    const auto bad = ids(head + list + R"(,7,"after"]})");
    // Good and bad texts alternate, so in the second round a good page is read right after a
    // failed one. Lines left over from the failure would make that comparison fail.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(read_as<msg::SessionHistoryPage>(head + list + "]}").lines, lines);
        EXPECT_EQ(message_outcome(bad), "invalid type: integer `7`, expected a string");
    }
}

} // namespace
} // namespace zuvo::protocol
