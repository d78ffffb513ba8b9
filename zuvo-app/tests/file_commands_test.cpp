// The file commands through the dispatcher, on a connection that records each request and lets
// the test answer chunk requests as the daemon would.
#include "commands/connection_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/file_commands.hpp"
#include "state/handed_paths.hpp"
#include "support.hpp"
#include "ws/events.hpp"

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/messages.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app::commands {
namespace file_commands_test {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using testing::failure_text;
using testing::FakeHost;
using testing::reply_of;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// Lower-case, hyphenated spelling. Requests are compared as exact text, so the other spellings
// passed as nodeId must come out equal to this one.
const std::string node = "6f1c2a4e-0000-4000-8000-00000000000a";
const std::string project = "0b5e9c1d-1111-4222-8333-444455556666";
// Expected error tail for a node id made of a single space. The position in the text counts from
// 1, so the first character is reported as "at 1".
const std::string bad_char = "invalid character: expected an optional prefix of `urn:uuid:` "
                             "followed by [0-9a-fA-F-], found ` ` at 1";

// Stands in for the link to the daemon. A command's request ends up in `sent`, and `on_send` runs
// inside the same send, so an answer given there arrives before the command's send has returned.
class RecordingConnection final : public LiveConnection {
public:
    std::uint64_t generation() const override { return 1; }
    void abort_tasks() override {}
    asio::awaitable<util::Result<void>> send_text(std::string json) override {
        // Checked before recording, so a failed send leaves no trace in `sent`. A test that sets
        // the flag from inside `on_send` lets the current send succeed and makes the next one
        // fail.
        if (writer_gone)
            co_return util::Error::msg("ws writer task gone");
        // Recorded before the hook runs, so a hook that looks at `sent` already finds the current
        // request there.
        sent.push_back(json);
        if (on_send)
            on_send(json);
        co_return util::Result<void>{};
    }
    std::vector<std::string> sent;
    bool writer_gone = false;
    std::function<void(const std::string&)> on_send;
};

// Keeps each event as one line, the name, a space and the serialized payload. Comparing these
// lines therefore also fixes the order of the payload's keys.
struct RecordingSink : EventSink {
    void emit(std::string name, json::value payload) override {
        events.push_back(name + " " + json::serialize(payload));
    }
    // Runs the callback at once, inside the call, so nothing emitted in these tests waits for a
    // page to load.
    void when_ready(std::function<void()> ready) override { ready(); }
    std::vector<std::string> events;
};

json::object parsed(const std::string& request) {
    return json::parse(request).as_object();
}

// The encoded length depends on `size` alone, not on `fill`, so the result can also serve as a
// yardstick for the length of other payloads.
std::string b64(std::size_t size, char fill = 'x') {
    const std::vector<std::uint8_t> data(size, static_cast<std::uint8_t>(fill));
    return protocol::base64::encode(data);
}

// Bytes that differ from chunk to chunk, so a misplaced chunk shows.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size);
    // 31 is odd, so 256 bytes in a row take all 256 values, and another seed shifts each byte by
    // the same amount. Seeds 1 and 2 thus differ at each position. For example, size 3 with seed 9
    // gives 9, 40, 71.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xff);
    return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // directory_iterator gives entries in no fixed order, so they are sorted to be compared with a
    // literal list. Leftover temporary files in the folder show up in that list too.
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own folder, state, connection and dispatcher. A test calls connect() if it
// needs a daemon, hands over the local paths it will use, sets up the chunk answers and then runs
// commands through call() or error_of().
class FileCommandsTest : public ::testing::Test {
protected:
    FileCommandsTest() {
        fake.home = dir.path();
        // This folder is not created here. Tests that compare the whole listing of `dir` rely on
        // that, and the clipboard test expects the command to create what it needs below it.
        fake.env["XDG_RUNTIME_DIR"] = (dir / "run").string();
        host = fake.host();
        state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
        // The context shares `options` and `sink` with the fixture, so a test can shorten a wait
        // after the dispatcher is built and read the events afterwards.
        dispatcher.emplace(
            io.get_executor(),
            CommandContext{state, std::make_shared<const Host>(host), nullptr, sink, options});
    }

    // Not done in the constructor: the tests of argument errors need to run commands with no
    // connection installed, to see which check comes first.
    void connect() { state->install_connection(conn, state->begin_attempt()); }

    CommandReply call(const std::string& name, const std::string& args) {
        std::optional<CommandReply> got;
        // The callback may run during invoke or later from the io_context. Both ways end in `got`,
        // so the loop below works for commands that answer at once and for those that wait.
        dispatcher->invoke(name, json::parse(args), [&](CommandReply r) { got = std::move(r); });
        // An io_context that ran out of work in an earlier call stays stopped, and run_one would
        // then return 0 at once. Restarting lets one test make many calls.
        io.restart();
        // Runs one handler at a time and stops as soon as the reply is there. run_one blocks while
        // a timer is pending, which is how the chunk timeout gets to fire, and returns 0 when no
        // work is left, which ends the loop without a reply.
        while (!got && io.run_one() > 0) {
        }
        return reply_of(name, got);
    }
    std::string error_of(const std::string& name, const std::string& args) {
        return failure_text(call(name, args));
    }
    // The user picked `path` in a dialog (or dropped it): the raw-path commands may use it.
    void hand(const fs::path& path, HandedPaths::Use use) { state->handed_paths.hand(path, use); }
    void hand_to_write(const fs::path& path) { hand(path, HandedPaths::Use::write); }
    void hand_to_read(const fs::path& path) { hand(path, HandedPaths::Use::read); }

    // Answers each chunk request from `chunks` in turn (data, eof); a text answers with a
    // chunk error instead.
    struct Answer {
        std::vector<std::uint8_t> data;
        // False unless given, so `{a}` in a list means a chunk with more to follow and `{c, true}`
        // means the last one.
        bool eof = false;
        // When set, `data` and `eof` are ignored and the request is completed with this error
        // text.
        std::optional<std::string> error = std::nullopt;
    };
    // Replaces any earlier hook and starts again at the first answer, so it must be called again
    // for each download that should see the list from its beginning. The same `total` goes out
    // with each chunk.
    void answer_with(std::vector<Answer> answers, std::uint64_t total) {
        conn->on_send = [this, answers = std::move(answers), total,
                         next = std::size_t{0}](const std::string& request) mutable {
            // Replies are matched to waiting requests by this id, so it has to be taken from the
            // request itself.
            const auto id = std::string(parsed(request).at("request_id").as_string());
            if (next >= answers.size())
                return; // no answer: the wait runs out
            // A copy, so its data can be moved into the reply while the list stays as it was.
            auto a = answers[next++];
            if (a.error)
                state->pending_fs_chunks.complete(id, util::Error::msg(*a.error));
            else
                state->pending_fs_chunks.complete(id,
                                                  FsChunkReply{std::move(a.data), total, a.eof});
        };
    }
    // Expects `sent` to hold chunk requests alone, since `at` throws for a request without an
    // offset.
    std::vector<std::uint64_t> requested_offsets() const {
        std::vector<std::uint64_t> out;
        for (const auto& r : conn->sent)
            out.push_back(parsed(r).at("offset").to_number<std::uint64_t>());
        return out;
    }

    TempDir dir;
    FakeHost fake;
    Host host;
    asio::io_context io;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<AppState> state;
    std::shared_ptr<RecordingConnection> conn = std::make_shared<RecordingConnection>();
    std::shared_ptr<ConnectionOptions> options = std::make_shared<ConnectionOptions>();
    // Declared last, so it is destroyed first, while the io_context whose executor it was given
    // still exists.
    std::optional<Dispatcher> dispatcher;
};

// ---- requests queued at once

TEST_F(FileCommandsTest, EachRequestIsWrittenExactly) {
    connect();
    const std::string n = R"("node_id":")" + node + R"(")";
    // The "%" marks where the message type goes. The closing brace is left off so that each case
    // can append its own fields.
    const std::string p = R"({"type":"%","project_id":")" + project + R"(")";
    auto proj = [&](const char* type) {
        std::string s = p;
        // Works on a copy and replaces the first "%", which is the marker, as the project id after
        // it contains none.
        s.replace(s.find('%'), 1, type);
        return s;
    };
    // The page's spelling of the argument, projectId, as opposed to project_id in the message that
    // goes to the daemon.
    const std::string pa = R"("projectId":")" + project + R"(")";
    struct Case {
        const char* command;
        std::string args;
        std::string request;
    };
    // Matched character by character, key order included. A missing or empty nodeId goes out as
    // null, while a base hash that was not given is left out and an empty one is kept as "". Paths
    // pass through unchanged: " a/../b " keeps its spaces and dots, and moving "a" to "a" is still
    // sent for the daemon to judge.
    const std::vector<Case> cases = {
        {"fs_list", "{}", R"({"type":"fs_list","path":null,"node_id":null})"},
        {"fs_list", R"({"path":null,"nodeId":""})",
         R"({"type":"fs_list","path":null,"node_id":null})"},
        // Every accepted form of a node id goes out lower-case and hyphenated.
        {"fs_list", R"({"path":"/srv","nodeId":"6F1C2A4E-0000-4000-8000-00000000000A"})",
         R"({"type":"fs_list","path":"/srv",)" + n + "}"},
        {"fs_read_text", R"({"path":" a/../b ","nodeId":"{6f1c2a4e-0000-4000-8000-00000000000a}"})",
         R"({"type":"fs_read_text","path":" a/../b ",)" + n + "}"},
        {"fs_read_binary",
         R"({"path":"/x","nodeId":"urn:uuid:6f1c2a4e-0000-4000-8000-00000000000a"})",
         R"({"type":"fs_read_binary","path":"/x",)" + n + "}"},
        {"fs_write_text",
         R"({"path":"/x","content":"hi\n","nodeId":"6f1c2a4e00004000800000000000000a"})",
         R"({"type":"fs_write_text","path":"/x","content":"hi\n",)" + n + "}"},
        {"fs_write_text", R"({"path":"/x","content":"","baseSha256":""})",
         R"({"type":"fs_write_text","path":"/x","content":"","base_sha256":"","node_id":null})"},
        {"fs_create_file", R"({"path":"/n","requestId":"r1"})",
         R"({"type":"fs_create_file","path":"/n","request_id":"r1","node_id":null})"},
        {"fs_create_dir", R"({"path":"/d","requestId":"r2"})",
         R"({"type":"fs_create_dir","path":"/d","request_id":"r2","node_id":null})"},
        {"fs_move", R"({"from":"a","to":"a","requestId":"r3"})",
         R"({"type":"fs_move","from":"a","to":"a","request_id":"r3","node_id":null})"},
        {"fs_copy", R"({"from":"/a","to":"../b","requestId":"r4"})",
         R"({"type":"fs_copy","from":"/a","to":"../b","request_id":"r4","node_id":null})"},
        {"fs_delete", R"({"path":"/a","requestId":"r5"})",
         R"({"type":"fs_delete","path":"/a","request_id":"r5","node_id":null})"},
        {"fs_upload", R"({"path":"/u","dataBase64":"","requestId":"r6"})",
         R"({"type":"fs_upload","path":"/u","data":"","request_id":"r6","node_id":null})"},
        {"fs_upload", R"({"path":"/u","dataBase64":"QQ==","requestId":"r6"})",
         R"({"type":"fs_upload","path":"/u","data":"QQ==","request_id":"r6","node_id":null})"},
        {"list_project_files", "{" + pa + "}", proj("list_project_files") + R"(,"path":null})"},
        {"list_project_files",
         R"({"projectId":")" + std::string("0B5E9C1D-1111-4222-8333-444455556666") +
             R"(","path":"src"})",
         proj("list_project_files") + R"(,"path":"src"})"},
        {"read_project_file", "{" + pa + R"(,"path":"a.txt"})",
         proj("read_project_file") + R"(,"path":"a.txt"})"},
        {"read_project_file_binary", "{" + pa + R"(,"path":"a.png"})",
         proj("read_project_file_binary") + R"(,"path":"a.png"})"},
        {"write_project_file", "{" + pa + R"(,"path":"a","content":"x"})",
         proj("write_project_file") + R"(,"path":"a","content":"x"})"},
        {"write_project_file", "{" + pa + R"(,"path":"a","content":"x","baseSha256":"ab"})",
         proj("write_project_file") + R"(,"path":"a","content":"x","base_sha256":"ab"})"},
        {"create_project_file", "{" + pa + R"(,"path":"n","requestId":"q1"})",
         proj("create_project_file") + R"(,"path":"n","request_id":"q1"})"},
        {"create_project_directory", "{" + pa + R"(,"path":"d","requestId":"q2"})",
         proj("create_project_directory") + R"(,"path":"d","request_id":"q2"})"},
        {"move_project_entry", "{" + pa + R"(,"from":"a","to":"b","requestId":"q3"})",
         proj("move_project_entry") + R"(,"from":"a","to":"b","request_id":"q3"})"},
        {"copy_project_entry", "{" + pa + R"(,"from":"a","to":"b","requestId":"q4"})",
         proj("copy_project_entry") + R"(,"from":"a","to":"b","request_id":"q4"})"},
        {"delete_project_entry", "{" + pa + R"(,"path":"a","requestId":"q5"})",
         proj("delete_project_entry") + R"(,"path":"a","request_id":"q5"})"},
        {"watch_project_files", "{" + pa + "}", proj("watch_project_files") + "}"},
        {"unwatch_project_files", "{" + pa + "}", proj("unwatch_project_files") + "}"},
        {"upload_project_file",
         "{" + pa + R"(,"path":"u.bin","dataBase64":"aGk=","requestId":"q6"})",
         proj("upload_project_file") + R"(,"path":"u.bin","data":"aGk=","request_id":"q6"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // Emptied for each case, so that the count of one and index 0 below refer to the request
        // of this case.
        conn->sent.clear();
        auto r = call(c.command, c.args);
        ASSERT_TRUE(r.ok) << json::serialize(r.value);
        // No answer is set up for these requests, so the null reply means that the request was
        // passed to the connection, not that the daemon carried it out.
        EXPECT_TRUE(r.value.is_null());
        // Fatal on a mismatch, because the next line indexes the vector.
        ASSERT_EQ(conn->sent.size(), 1u);
        EXPECT_EQ(conn->sent[0], c.request);
    }
}

TEST_F(FileCommandsTest, ArgumentFaultsComeFirstWithTheirTextsAndNothingIsSent) {
    const std::string pa = R"("projectId":")" + project + R"(")";
    // Both paths are handed over so that upload_host_file gets past the check for handed paths and
    // reaches the read errors expected below.
    hand_to_read("/nonexistent/f");
    hand_to_read(dir.path());
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    };
    // Run with no connection, so "not connected to daemon" appears where the earlier checks have
    // passed. The unreadable host files give their read error instead, so the file is read before
    // the connection is looked at. "QR==" fails because one byte uses 8 of the 12 bits in two
    // symbols and the 4 spare bits must be zero; R is 17, binary 010001, with its last bit set. 82
    // is the character code of R.
    const std::vector<Case> cases = {
        {"fs_list", R"({"nodeId":" "})", "invalid node_id: " + bad_char},
        {"fs_read_text", R"({"path":"a","nodeId":"abc"})",
         "invalid node_id: invalid length: expected length 32 for simple format, found 3"},
        {"fs_delete", R"({"path":"a","requestId":"r","nodeId":"0123-4567"})",
         "invalid node_id: invalid group count: expected 5, found 2"},
        {"read_project_file", R"({"projectId":"","path":"a"})",
         "invalid length: expected length 32 for simple format, found 0"},
        {"watch_project_files", R"({"projectId":"{}"})",
         "invalid group count: expected 5, found 1"},
        // The node id before the payload; the payload before the connection.
        {"fs_upload", R"({"path":"a","dataBase64":"QQ","requestId":"r","nodeId":"abc"})",
         "invalid node_id: invalid length: expected length 32 for simple format, found 3"},
        {"fs_upload",
         R"({"path":"a","dataBase64":"QQ","requestId":"r","nodeId":")" + node + R"("})",
         "invalid base64 payload: Invalid padding"},
        {"upload_project_file", "{" + pa + R"(,"path":"a","dataBase64":"QR==","requestId":"r"})",
         "invalid base64 payload: Invalid last symbol 82, offset 1."},
        {"fs_upload", R"({"path":"a","dataBase64":"QQ==","requestId":"r"})",
         "not connected to daemon"},
        {"fs_download_to_path", R"({"srcPath":"a","destPath":"b","nodeId":"a"})",
         "invalid node_id: invalid length: expected length 32 for simple format, found 1"},
        {"download_project_file_to_downloads", R"({"projectId":"a","srcPath":"a","filename":"b"})",
         "invalid length: expected length 32 for simple format, found 1"},
        {"fs_download_to_downloads", R"({"srcPath":"a","filename":"b"})",
         "not connected to daemon"},
        {"upload_host_file",
         R"({"projectId":"a","path":"a","hostPath":"/nonexistent","requestId":"r"})",
         "invalid length: expected length 32 for simple format, found 1"},
        {"upload_host_file",
         "{" + pa + R"(,"path":"a","hostPath":"/nonexistent/f","requestId":"r"})",
         "cannot read /nonexistent/f: No such file or directory (os error 2)"},
        {"upload_host_file",
         "{" + pa + R"(,"path":"a","hostPath":")" + dir.path().string() + R"(","requestId":"r"})",
         "cannot read " + dir.path().string() + ": Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(error_of(c.command, c.args), c.error);
    }
    // A missing request id is refused by the argument reader; the command makes none up.
    connect();
    // The argument reader refuses these before the connection matters. It is installed by now, so
    // a request sent by mistake would be recorded.
    EXPECT_FALSE(call("fs_create_file", R"({"path":"a"})").ok);
    EXPECT_FALSE(call("move_project_entry", "{" + pa + R"(,"from":"a","to":"b"})").ok);
    // The connection is still installed, so the command gets as far as sending, and the error of
    // the send itself becomes the reply.
    conn->writer_gone = true;
    EXPECT_EQ(error_of("fs_list", "{}"), "ws writer task gone");
    EXPECT_TRUE(conn->sent.empty());
    // No local file was made by the downloads refused above.
    EXPECT_FALSE(fs::exists(dir / "b"));
    // The download refused for want of a connection must not have created the folder it would have
    // saved into.
    EXPECT_FALSE(fs::exists(dir / "Downloads"));
}

TEST_F(FileCommandsTest, UploadsSendExactlyTheLimitAndRefuseOneByteMore) {
    connect();
    const std::string pa = R"("projectId":")" + project + R"(")";
    // The limit is 25 * 1024 * 1024 = 26214400 bytes, and the refused payloads are one byte
    // longer. All three upload commands are expected to use the same text.
    const std::string over = "file too large (26214401 bytes; max 26214400)";
    spit(dir / "limit.bin", "");
    // Extends the empty file with zero bytes, which gives the exact size without building the
    // content in memory.
    fs::resize_file(dir / "limit.bin", max_upload_bytes);
    spit(dir / "over.bin", "");
    fs::resize_file(dir / "over.bin", max_upload_bytes + 1);
    // Without this, both files would be refused as not chosen by the user, and the size check
    // would not be reached.
    hand_to_read(dir / "limit.bin");
    hand_to_read(dir / "over.bin");

    EXPECT_EQ(error_of("fs_upload", R"({"path":"a","requestId":"r","dataBase64":")" +
                                        b64(max_upload_bytes + 1) + R"("})"),
              over);
    EXPECT_EQ(error_of("upload_project_file", "{" + pa +
                                                  R"(,"path":"a","requestId":"r","dataBase64":")" +
                                                  b64(max_upload_bytes + 1) + R"("})"),
              over);
    EXPECT_EQ(error_of("upload_host_file", "{" + pa +
                                               R"(,"path":"a","requestId":"r","hostPath":")" +
                                               (dir / "over.bin").string() + R"("})"),
              over);
    // Checked before the uploads that should pass, so the refusals are shown to have sent nothing.
    EXPECT_TRUE(conn->sent.empty());

    EXPECT_TRUE(call("fs_upload", R"({"path":"a","requestId":"r","dataBase64":")" +
                                      b64(max_upload_bytes) + R"("})")
                    .ok);
    // The host file goes out as an ordinary project upload: the command reads it, encodes it and
    // sends the same message type as upload_project_file, without the local path.
    EXPECT_TRUE(call("upload_host_file", "{" + pa +
                                             R"(,"path":"in/l.bin","requestId":"h1","hostPath":")" +
                                             (dir / "limit.bin").string() + R"("})")
                    .ok);
    ASSERT_EQ(conn->sent.size(), 2u);
    auto host_upload = parsed(conn->sent[1]);
    EXPECT_EQ(host_upload.at("type"), "upload_project_file");
    EXPECT_EQ(host_upload.at("path"), "in/l.bin");
    EXPECT_EQ(host_upload.at("request_id"), "h1");
    // Compares lengths rather than some 35 million characters: 26214400 bytes make 8738134 groups
    // of 4, which is 34952536 characters. A file cut short by a group or more would give a smaller
    // number.
    EXPECT_EQ(host_upload.at("data").as_string().size(), b64(max_upload_bytes, '\0').size());
}

TEST_F(FileCommandsTest, OversizedUploadsAreRefusedByTheirLengthBeforeDecoding) {
    connect();
    const std::string pa = R"("projectId":")" + project + R"(")";
    // One byte past the limit, with a broken last symbol: decoding first would report the
    // symbol; the length says enough.
    std::string over = b64(max_upload_bytes + 1);
    // 26214401 = 3 * 8738133 + 2, so the last group is three symbols and one "=". Index size - 3
    // is the second of those symbols. The padding stays as it was, so the size worked out from the
    // length is still one over the limit.
    over[over.size() - 3] = '!';
    const std::string too_large = "file too large (26214401 bytes; max 26214400)";
    EXPECT_EQ(
        error_of("fs_upload", R"({"path":"a","requestId":"r","dataBase64":")" + over + R"("})"),
        too_large);
    EXPECT_EQ(error_of("upload_project_file",
                       "{" + pa + R"(,"path":"a","requestId":"r","dataBase64":")" + over + R"("})"),
              too_large);
    // Padding counts: the text of exactly the limit is sent; the same text with one "=" of
    // padding less stands for one byte more.
    std::string at = b64(max_upload_bytes); // 26214400 = 3 * 8738133 + 1: two "=" of padding
    // The edit below overwrites the first of the two "=", so it makes sense only if both are
    // there.
    ASSERT_TRUE(at.ends_with("=="));
    EXPECT_TRUE(
        call("fs_upload", R"({"path":"a","requestId":"r","dataBase64":")" + at + R"("})").ok);
    // The last group changes from "eA==" to "eAA=", which is still valid base64 but stands for two
    // bytes instead of one. The text is as long as before, so a check on its length alone, without
    // the padding, would let it through.
    at[at.size() - 2] = 'A';
    EXPECT_EQ(error_of("fs_upload", R"({"path":"a","requestId":"r","dataBase64":")" + at + R"("})"),
              "file too large (26214401 bytes; max 26214400)");
    // The one request is the payload of exactly the limit.
    EXPECT_EQ(conn->sent.size(), 1u);
}

// ---- downloads

TEST_F(FileCommandsTest, DownloadStreamsChunksInOrderWithProgressAndReplacesTheTarget) {
    connect();
    const std::size_t chunk = download_chunk_bytes;
    // Two full chunks and a short last one, each with its own seed, so that swapped or repeated
    // chunks would change the file.
    const auto a = pattern(chunk, 1), b = pattern(chunk, 2), c = pattern(12345, 3);
    const std::uint64_t total = a.size() + b.size() + c.size();
    // The end flag on the third answer stops the download. The total of 2 * 8388608 + 12345 =
    // 16789561 is what the progress events should repeat.
    answer_with({{a}, {b}, {c, true}}, total);
    // An older file at the target, with a second name: it is replaced, not rewritten.
    const auto target = dir / "big.bin";
    spit(target, "old content");
    // Both names share one file on disk. Writing into the target in place would change what the
    // second name shows, so this link tells a replacement from a rewrite.
    fs::create_hard_link(target, dir / "old-link");
    hand_to_write(target);

    auto r = call("fs_download_to_path", R"({"srcPath":"/srv/big.bin","destPath":")" +
                                             target.string() + R"(","nodeId":")" + node + R"("})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    EXPECT_TRUE(r.value.is_null());

    std::string expected(a.begin(), a.end());
    expected.append(b.begin(), b.end());
    expected.append(c.begin(), c.end());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 16 MB strings on a mismatch.
    EXPECT_TRUE(slurp(target) == expected);
    EXPECT_EQ(slurp(dir / "old-link"), "old content");
    // The exact listing also shows that no temporary file stayed behind next to the target.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.bin", "old-link"}));

    // Each offset is the number of bytes received so far: 0, 8388608, 16777216. There is no fourth
    // entry, as no request follows the chunk with the end flag.
    EXPECT_EQ(requested_offsets(), (std::vector<std::uint64_t>{0, chunk, 2 * chunk}));
    std::set<std::string> ids;
    for (const auto& s : conn->sent) {
        auto req = parsed(s);
        EXPECT_EQ(req.at("type"), "fs_read_chunk");
        EXPECT_EQ(req.at("path"), "/srv/big.bin");
        // The full chunk length is requested each time, also for the last part, where only 12345
        // bytes come back.
        EXPECT_EQ(req.at("len"), download_chunk_bytes);
        EXPECT_EQ(req.at("node_id"), json::value(node));
        ids.insert(std::string(req.at("request_id").as_string()));
    }
    // Three different ids for three requests. A reused id could let an answer reach the wrong
    // wait.
    EXPECT_EQ(ids.size(), 3u);
    const auto progress = [&](std::uint64_t received) {
        return R"(zuvo:fs-download-progress {"path":"/srv/big.bin","received":)" +
               std::to_string(received) + R"(,"total":)" + std::to_string(total) + "}";
    };
    // One event per chunk with the running count, so the last one reports received equal to total.
    EXPECT_EQ(sink->events,
              (std::vector<std::string>{progress(chunk), progress(2 * chunk), progress(total)}));
    // No answered request may stay registered as waiting.
    EXPECT_EQ(state->pending_fs_chunks.size(), 0u);
}

TEST_F(FileCommandsTest, FailedDownloadLeavesTheOldFileAndNoTemporary) {
    connect();
    // Keeps the case without a reply short. The answers in the other cases arrive during the send
    // itself, so they do not depend on this wait.
    options->waits.fs_chunk = std::chrono::milliseconds(5);
    const auto target = dir / "keep.txt";
    const std::string before = "the user's own file";
    hand_to_write(target);
    hand_to_write(dir / "new.txt");
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        std::string error;
    };
    // The failures come after at least one chunk has arrived, when there is already partial data
    // to discard. `{{}}` is an empty chunk without the end flag, which would otherwise have the
    // same offset requested again and again. The last list simply runs out, and the second request
    // gets no answer.
    const std::vector<Case> cases = {
        {"daemon error on the third chunk",
         {{pattern(100, 1)}, {pattern(100, 2)}, {{}, false, "permission denied"}},
         "permission denied"},
        {"empty chunk before the end",
         {{pattern(10, 1)}, {{}}},
         "download stalled: empty chunk before end of file"},
        {"no reply", {{pattern(10, 1)}}, "timed out waiting for file chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, so that damage done by one would not be blamed on the next.
        spit(target, before);
        conn->sent.clear();
        sink->events.clear();
        answer_with(c.answers, 1000);
        EXPECT_EQ(error_of("fs_download_to_path",
                           R"({"srcPath":"s","destPath":")" + target.string() + R"("})"),
                  c.error);
        EXPECT_EQ(slurp(target), before);
        // "new.txt" was handed over as well but not downloaded yet, so it must not be listed.
        // Handing a path creates nothing.
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"keep.txt"}));
        // Holds for the timed-out request too: a wait that ran out has to be removed, not just
        // abandoned.
        EXPECT_EQ(state->pending_fs_chunks.size(), 0u);
    }
    // The stalled download still reported the empty chunk before it failed.
    answer_with({{{}}}, 7);
    // This target did not exist before, so the failure must leave nothing there, where the cases
    // above had to keep an old file.
    EXPECT_FALSE(call("fs_download_to_path",
                      R"({"srcPath":"s","destPath":")" + (dir / "new.txt").string() + R"("})")
                     .ok);
    EXPECT_EQ(sink->events.back(),
              R"(zuvo:fs-download-progress {"path":"s","received":0,"total":7})");
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    // The connection's writer gone halfway.
    conn->on_send = [&](const std::string& request) {
        // This send has already passed its check, so the first chunk is delivered: 5 of 10 bytes.
        // The request for the rest then fails in send_text, with the transfer half done.
        state->pending_fs_chunks.complete(std::string(parsed(request).at("request_id").as_string()),
                                          FsChunkReply{pattern(5, 1), 10, false});
        conn->writer_gone = true;
    };
    EXPECT_EQ(error_of("fs_download_to_path",
                       R"({"srcPath":"s","destPath":")" + target.string() + R"("})"),
              "ws writer task gone");
    EXPECT_EQ(slurp(target), before);
}

TEST_F(FileCommandsTest, DownloadOfAGrowingFileEndsAtTheFlagButNotFarPastTheDeclaredSize) {
    connect();
    options->waits.fs_chunk = std::chrono::milliseconds(5);
    // Each answer: its bytes, the total the daemon gives with it, the end-of-file flag.
    struct Reply {
        std::size_t size;
        std::uint64_t total;
        bool eof;
    };
    // Like answer_with, but asks a function for each reply, so the total can change from chunk to
    // chunk and the supply can be long. An empty result means no answer.
    auto answer = [&](std::function<std::optional<Reply>(std::size_t)> next) {
        conn->on_send = [this, next, n = std::size_t{0}](const std::string& request) mutable {
            const auto id = std::string(parsed(request).at("request_id").as_string());
            // `n` is raised here, before it is used as the seed below, so the first chunk has seed
            // 1. The cast wraps the seed, which is harmless for filler bytes.
            if (auto r = next(n++))
                state->pending_fs_chunks.complete(
                    id, FsChunkReply{pattern(r->size, std::uint8_t(n)), r->total, r->eof});
        };
    };
    const auto target = dir / "grown.log";
    hand_to_write(target);
    const auto args = R"({"srcPath":"/var/log/x","destPath":")" + target.string() + R"("})";

    // A log written while it is read: more than its first size, less than a chunk more.
    const std::vector<Reply> growing = {{10, 10, false},
                                        {download_chunk_bytes - 10, 4000, false},
                                        {5, download_chunk_bytes + 5, true}};
    answer([&](std::size_t i) {
        return i < growing.size() ? std::optional(growing[i]) : std::nullopt;
    });
    auto r = call("fs_download_to_path", args);
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    // The bytes after the first declared size are kept, not cut off at 10.
    EXPECT_EQ(fs::file_size(target), download_chunk_bytes + 5);

    // A daemon that said 10 bytes and streams 1 MiB chunks without end (here: until 40, then
    // silence) is stopped once it passes 10 bytes and one chunk; nothing is left on disk.
    fs::remove(target);
    // The 40 replies are a backstop: if the limit did not work, the download would end in a
    // timeout with another error text instead of running forever.
    answer([](std::size_t i) {
        return i < 40 ? std::optional(Reply{1u << 20, 10, false}) : std::nullopt;
    });
    EXPECT_EQ(error_of("fs_download_to_path", args),
              fmt::format("download stopped: the file grew past {} bytes (its size was given as "
                          "10 bytes)",
                          download_chunk_bytes + 10));
    // Three requests from the first download and nine from this one. Eight chunks of 1 MiB make
    // 8388608 bytes, still under 8388618; the ninth brings 9437184 and stops it.
    EXPECT_EQ(conn->sent.size(), 3u + 9u);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});

    // A declared size near the top of the range does not wrap the ceiling around.
    EXPECT_EQ(download_ceiling(UINT64_MAX), max_download_bytes);
    // A declared size of 0 still leaves room for one chunk, so a file that was empty when first
    // looked at can grow a little.
    EXPECT_EQ(download_ceiling(0), download_chunk_bytes);
}

TEST_F(FileCommandsTest, DownloadRefusalsBeforeAnyRequest) {
    connect();
    // The folder above the file does not exist. The path itself is handed over, so the refusal
    // comes from creating the file and not from the check on chosen paths.
    const auto missing = dir / "no-such-folder" / "f";
    hand_to_write(missing);
    EXPECT_EQ(error_of("fs_download_to_path",
                       R"({"srcPath":"s","destPath":")" + missing.string() + R"("})"),
              "failed to create " + missing.string() + ": No such file or directory (os error 2)");
    // The local file is opened before the first chunk is requested, so a destination that cannot
    // be written costs no traffic.
    EXPECT_TRUE(conn->sent.empty());
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

TEST_F(FileCommandsTest, DownloadsFolderTakesOneSafeNameAndKeepsExistingFiles) {
    connect();
    const auto downloads = dir / "Downloads";
    fs::create_directories(downloads);
    // Occupies the plain name, so the first download called x.bin already has to move on to a
    // numbered one.
    spit(downloads / "x.bin", "mine");
    // The first two reduce to "x.bin", which is taken, and become "x (1).bin" and "x (2).bin". The
    // empty name and ".." have no usable part and fall back to "download", the second time with a
    // number. The control character becomes "_".
    const std::vector<std::string> filenames = {"../../x.bin", "a/b/x.bin", "", "..",
                                                "bad\x01name"};
    std::vector<std::string> written;
    for (const auto& filename : filenames) {
        SCOPED_TRACE(filename);
        // Set again for each name, because each download uses up its one answer. The path is not
        // handed over here: the page gives a name, and the command picks the folder.
        answer_with({{pattern(3, 9), true}}, 3);
        auto r =
            call("download_project_file_to_downloads",
                 json::serialize(json::object{
                     {"projectId", project}, {"srcPath", "src/x.bin"}, {"filename", filename}}));
        ASSERT_TRUE(r.ok) << json::serialize(r.value);
        // Unlike the downloads to a given path, which reply with null, these reply with the path
        // written, since the final name may differ from the one requested.
        const fs::path path(std::string(r.value.as_string()));
        EXPECT_EQ(path.parent_path(), downloads);
        // pattern(3, 9) worked out by hand: 9, 9 + 31 = 40 and 9 + 62 = 71, which are 09, 28 and
        // 47 in hex.
        EXPECT_EQ(slurp(path), std::string("\x09\x28\x47"));
        written.push_back(path.filename().string());
    }
    EXPECT_EQ(written, (std::vector<std::string>{"x (1).bin", "x (2).bin", "download",
                                                 "download (1)", "bad_name"}));
    EXPECT_EQ(slurp(downloads / "x.bin"), "mine");
    // The request id differs from one request to the next, so it is copied from the request itself
    // and the rest is compared as exact text. The length is written out as a number, so a changed
    // chunk size shows here.
    EXPECT_EQ(conn->sent.back(),
              R"({"type":"read_project_file_chunk","request_id":")" +
                  std::string(parsed(conn->sent.back()).at("request_id").as_string()) +
                  R"(","project_id":")" + project +
                  R"(","path":"src/x.bin","offset":0,"len":8388608})");
}

TEST_F(FileCommandsTest, EmptyRemoteFileGivesAnEmptyLocalFile) {
    connect();
    // An empty chunk with the end flag is a complete empty file. Without the flag, the same chunk
    // counts as a stalled download.
    answer_with({{{}, true}}, 0);
    hand_to_write(dir / "e");
    auto r = call("download_project_file_to_path", R"({"projectId":")" + project +
                                                       R"(","srcPath":"e","destPath":")" +
                                                       (dir / "e").string() + R"("})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    EXPECT_TRUE(fs::exists(dir / "e"));
    EXPECT_EQ(fs::file_size(dir / "e"), 0u);
    // Even with no bytes to write, one progress event goes out, so the page sees the download
    // finish at 0 of 0.
    EXPECT_EQ(sink->events,
              (std::vector<std::string>{
                  R"(zuvo:fs-download-progress {"path":"e","received":0,"total":0})"}));
}

// ---- paths the user handed to the page

// A script in the page may call the raw-path commands with any path: only what the user
// picked or dropped, for its use, is read or written.
TEST_F(FileCommandsTest, RawPathCommandsTakeOnlyPathsTheUserHanded) {
    connect();
    const std::string pa = R"("projectId":")" + project + R"(")";
    struct Case {
        const char* command;
        std::string args; // "%" stands for the local path
        HandedPaths::Use use;
    };
    // The first three write to the local path, and the last reads from it. In each case "%" is in
    // the argument that names a file on this machine, not in the one for the remote path.
    const std::vector<Case> cases = {
        {"save_file_to_disk", R"({"path":"%","dataBase64":"bmV3"})", HandedPaths::Use::write},
        {"fs_download_to_path", R"({"srcPath":"/srv/x","destPath":"%"})", HandedPaths::Use::write},
        {"download_project_file_to_path", "{" + pa + R"(,"srcPath":"x","destPath":"%"})",
         HandedPaths::Use::write},
        {"upload_host_file", "{" + pa + R"(,"path":"x","hostPath":"%","requestId":"r"})",
         HandedPaths::Use::read},
    };
    // One list for the whole loop. Refused calls send nothing and use up no answer, so the two
    // downloads take one each. The request of upload_host_file comes after them, finds the list
    // used up and needs no answer.
    answer_with({{pattern(3, 1), true}, {pattern(3, 1), true}}, 3);
    std::vector<std::string> files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A separate file for each command, so a path handed over in one round cannot make a later
        // command pass.
        const auto secret = dir / (std::string(c.command) + ".txt");
        spit(secret, "private");
        files.push_back(secret.filename().string());
        std::string args = c.args;
        args.replace(args.find('%'), 1, secret.string());
        const std::string refused =
            secret.string() + " was not chosen in a file dialog or dropped on the window";
        EXPECT_EQ(error_of(c.command, args), refused);
        // Handed for the other use is not enough: a file picked to upload is not written,
        // a place picked to save to is not read.
        hand(secret,
             c.use == HandedPaths::Use::read ? HandedPaths::Use::write : HandedPaths::Use::read);
        EXPECT_EQ(error_of(c.command, args), refused);
        EXPECT_EQ(slurp(secret), "private");
        // Checked after both refusals: the contents were not read and sent, nor was a download
        // begun.
        EXPECT_TRUE(conn->sent.empty());
        // Handed for its use, it is taken.
        hand(secret, c.use);
        EXPECT_TRUE(call(c.command, args).ok);
        // The accepted call may have sent requests, and the next round expects to start with none.
        conn->sent.clear();
    }
    std::sort(files.begin(), files.end());
    // The same names as were created, so the commands that replaced their file left no temporary
    // beside it.
    EXPECT_EQ(names_in(dir.path()), files);
    // A relative path is never one the user handed.
    hand_to_write("rel.txt");
    EXPECT_EQ(error_of("save_file_to_disk", R"({"path":"rel.txt","dataBase64":""})"),
              "rel.txt was not chosen in a file dialog or dropped on the window");
}

TEST(HandedPaths, LastForTheirLifetimeAndOnlyForTheirUse) {
    // A clock moved by hand. The list reads it through the reference captured below, so time
    // passes when the test adds to it.
    auto now = std::chrono::steady_clock::time_point{};
    HandedPaths paths([&] { return now; });
    paths.hand("/home/ana/picked.txt", HandedPaths::Use::write);
    EXPECT_TRUE(paths.allows("/home/ana/picked.txt", HandedPaths::Use::write));
    // Paths are compared in normalized form, so an extra "/./" does not matter.
    EXPECT_TRUE(paths.allows("/home/ana/./picked.txt", HandedPaths::Use::write));
    EXPECT_FALSE(paths.allows("/home/ana/picked.txt", HandedPaths::Use::read));
    EXPECT_FALSE(paths.allows("/home/ana/other.txt", HandedPaths::Use::write));
    // Once normalized, this names the folder that holds the file. Handing over a file gives no
    // access to its folder.
    EXPECT_FALSE(paths.allows("/home/ana/picked.txt/..", HandedPaths::Use::write));
    // Tests both sides of the boundary: one second before the end the path is still allowed, and
    // at exactly the lifetime it no longer is.
    now += HandedPaths::lifetime - std::chrono::seconds(1);
    EXPECT_TRUE(paths.allows("/home/ana/picked.txt", HandedPaths::Use::write));
    now += std::chrono::seconds(1);
    EXPECT_FALSE(paths.allows("/home/ana/picked.txt", HandedPaths::Use::write));
    // Handing it again starts its time again; the oldest go once the list is full.
    paths.hand("/home/ana/picked.txt", HandedPaths::Use::write);
    // Starts at 1 because the path handed over just before takes the first place, so the loop
    // fills the list to exactly its capacity.
    for (std::size_t i = 1; i < HandedPaths::capacity; ++i) {
        // Gives each entry its own time, so the first path is clearly the oldest. The sum of these
        // steps has to stay below the lifetime, or that path would expire instead of being pushed
        // out.
        now += std::chrono::milliseconds(1);
        paths.hand("/f" + std::to_string(i), HandedPaths::Use::read);
    }
    EXPECT_TRUE(paths.allows("/home/ana/picked.txt", HandedPaths::Use::write));
    // One above capacity, so one entry has to go. The oldest does, and the next oldest, "/f1", is
    // still allowed.
    paths.hand("/one-more", HandedPaths::Use::read);
    EXPECT_FALSE(paths.allows("/home/ana/picked.txt", HandedPaths::Use::write));
    EXPECT_TRUE(paths.allows("/one-more", HandedPaths::Use::read));
    EXPECT_TRUE(paths.allows("/f1", HandedPaths::Use::read));
}

// ---- local writes

TEST_F(FileCommandsTest, SaveToDiskReplacesTheFileWhole) {
    const auto target = dir / "saved.txt";
    spit(target, "old");
    ::chmod(target.c_str(), 0640);
    // The second name keeps pointing at the old file, so it can show whether the save swapped in a
    // new file or wrote into the existing one.
    fs::create_hard_link(target, dir / "second-name");
    hand_to_write(target);
    // Handed over although its folder does not exist, so that the save below fails on writing and
    // not on the check for chosen paths.
    hand_to_write(dir / "nope" / "f");
    auto r =
        call("save_file_to_disk", R"({"path":")" + target.string() + R"(","dataBase64":"bmV3"})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(dir / "second-name"), "old");
    // The content is in a new file, yet the mode set above is still there, so it has to be carried
    // over from the file being replaced.
    EXPECT_EQ(testing::mode_of(target), 0640u);
    // An empty payload is valid and leaves an empty file; it is not taken for a missing argument.
    EXPECT_TRUE(
        call("save_file_to_disk", R"({"path":")" + target.string() + R"(","dataBase64":""})").ok);
    EXPECT_EQ(slurp(target), "");

    const auto missing = dir / "nope" / "f";
    EXPECT_EQ(
        error_of("save_file_to_disk", R"({"path":")" + missing.string() + R"(","dataBase64":""})"),
        "failed to write " + missing.string() + ": No such file or directory (os error 2)");
    // The failed save must not create the missing folder on its way.
    EXPECT_FALSE(fs::exists(dir / "nope"));
    EXPECT_EQ(
        error_of("save_file_to_disk", R"({"path":")" + target.string() + R"(","dataBase64":"QQ"})"),
        "invalid base64 payload: Invalid padding");
    // Checked after both failures, the missing folder and the bad base64, so neither may leave a
    // temporary file behind.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"saved.txt", "second-name"}));
}

TEST_F(FileCommandsTest, ClipboardFilesAreStagedPrivatelyUnderOneSafeName) {
    const auto staging = dir / "run" / "zuvo-clipboard";
    struct Case {
        std::string name;
        std::string file;
    };
    // The last usable part of the name is kept: in "shot.png/." the final "." is skipped and
    // "shot.png" remains. Names with no usable part get a fixed fallback, "clipboard-file", where
    // the downloads folder uses "download".
    const std::vector<Case> cases = {
        {"../../x.png", "x.png"}, {"a/b/x.png", "x.png"},  {"", "clipboard-file"},
        {"..", "clipboard-file"}, {"/", "clipboard-file"}, {"shot.png/.", "shot.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call("stage_clipboard_file",
                      json::serialize(json::object{{"name", c.name}, {"dataBase64", "aGk="}}));
        ASSERT_TRUE(r.ok) << json::serialize(r.value);
        // The reply is the full path of the staged file, because the name in it may not be the one
        // that was passed in.
        EXPECT_EQ(r.value, json::value((staging / c.file).string()));
        // Recorded as staged: the page may put this file, and only such files, on the clipboard.
        EXPECT_TRUE(state->staged_files.contains(staging / c.file));
    }
    // A name that was not staged is not accepted merely because its path lies in the staging
    // folder.
    EXPECT_FALSE(state->staged_files.contains(staging / "y"));
    EXPECT_EQ(testing::mode_of(staging), 0700u);
    EXPECT_EQ(testing::mode_of(staging / "x.png"), 0600u);
    // The same name again replaces the earlier file through a rename.
    fs::create_hard_link(staging / "x.png", dir / "earlier");
    ASSERT_TRUE(call("stage_clipboard_file", R"({"name":"x.png","dataBase64":"bmV3"})").ok);
    EXPECT_EQ(slurp(staging / "x.png"), "new");
    EXPECT_EQ(slurp(dir / "earlier"), "hi");
    // Repeated names replace each other here and are not numbered as in the downloads folder, so
    // the six cases leave three files.
    EXPECT_EQ(names_in(staging), (std::vector<std::string>{"clipboard-file", "shot.png", "x.png"}));
    EXPECT_EQ(error_of("stage_clipboard_file", R"({"name":"y","dataBase64":"QQ"})"),
              "invalid base64 payload: Invalid padding");
    // The payload is decoded before a file is created, so a bad one leaves nothing under that
    // name.
    EXPECT_FALSE(fs::exists(staging / "y"));
}

TEST(ClipboardStaging, SharedTemporaryFolderMustBePrivateToTheUser) {
    TempDir tmp;
    FakeHost fake;
    // This test sets TMPDIR and no XDG_RUNTIME_DIR, which leads to a folder inside the temporary
    // directory instead of one in the user's runtime directory.
    fake.env["TMPDIR"] = tmp.path().string();
    const Host host = fake.host();
    // The user id is part of the name, so users who share one temporary directory do not get the
    // same folder.
    const auto own = tmp / fmt::format("zuvo-clipboard-{}", ::geteuid());

    auto made = clipboard_staging_dir(host);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, own);
    EXPECT_EQ(testing::mode_of(own), 0700u);

    // Opened to others by someone: refused, not used.
    ::chmod(own.c_str(), 0777);
    // An existing folder with a wider mode is refused, not narrowed back to 0700: others may have
    // put files into it while it was open.
    EXPECT_FALSE(clipboard_staging_dir(host));
    fs::remove(own);
    // A link planted in its place: refused, the link's target untouched.
    fs::create_directories(tmp / "elsewhere");
    ::chmod((tmp / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(tmp / "elsewhere", own);
    auto linked = clipboard_staging_dir(host);
    ASSERT_FALSE(linked);
    // The message names the expected path, not the place the link leads to.
    EXPECT_EQ(linked.error().message(), own.string() + " is not a private folder of this user");
}

TEST(SafeFileName, KeepsOnlyTheLastUsableComponent) {
    // No value means that the caller has to choose its own fallback name. Trailing slashes and "."
    // parts are skipped, so "x/./" gives "x", but ".." is not: "a/.." gives nothing instead of
    // going back to "a". Control characters, tab and DEL among them, become "_".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a.txt", "a.txt"},   {"../../x", "x"},
        {"dir/", "dir"},      {"x/./", "x"},
        {"", std::nullopt},   {".", std::nullopt},
        {"..", std::nullopt}, {"a/..", std::nullopt},
        {"/", std::nullopt},  {"tab\tname", "tab_name"},
        {"del\x7f", "del_"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(safe_file_name(in), out) << in;
}

} // namespace file_commands_test
} // namespace zuvo::app::commands
