// Server-message reading: MB/s of from_str<ServerMessage> beside boost::json::parse of the
// same frames, so the two figures read side by side.
#include <zuvo/protocol/messages.hpp>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

using zuvo::protocol::from_str;
using zuvo::protocol::ServerMessage;

// Two shapes of the same message: an object with named fields, and an array with the type first
// and the fields after it by position. Both are small, so the cost per message weighs more here
// than the cost per byte.
std::vector<std::string> auth_frames() {
    return {
        R"({"type":"auth_result","success":true,"message":"welcome","daemon_version":"1.14.2",)"
        R"("platform":"linux-x64","adoption_mode":false,"peer_token":null,"cluster_token":"c0ffee",)"
        R"("node_name":"build-box","build_date":"2026-11-30","connection_id":"conn-7f3a"})",
        R"(["auth_result",false,"invalid token"])"};
}

// Eight type names, from some_future_message_0 to some_future_message_7, with seq 1000 to 1007.
// The raw string keeps the backslashes, so the text field reaches the reader with JSON escapes
// that it has to undo or step over.
std::vector<std::string> unknown_frames() {
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i)
        out.push_back(R"({"type":"some_future_message_)" + std::to_string(i) +
                      R"(","session_id":"0b7c4a8e-2f0e-4c39-9a55-3f1c8f6b1d2e","seq":)" +
                      std::to_string(1000 + i) + R"(,"text":"hello \"world\"\n"})");
    return out;
}

// Four frames in all: two auth results, a bare acknowledgement and one large list. The list has
// nearly all the bytes, so the MB/s figure mostly tells how fast nested content of an unknown type
// is read.
std::vector<std::string> mixed_frames() {
    auto out = auth_frames();
    out.push_back(R"({"type":"keepalive_ack"})");
    // A large unknown message with nested content, as a session list of a newer daemon.
    std::string big = R"({"type":"session_list_v2","sessions":[)";
    for (int i = 0; i < 200; ++i) {
        if (i)
            big += ',';
        // Adding i to a twelve-digit base keeps the last id group at twelve digits without
        // padding: i = 7 gives 100000000007.
        big += R"({"id":"0b7c4a8e-2f0e-4c39-9a55-)" + std::to_string(100000000000 + i) +
               R"(","name":"session )" + std::to_string(i) +
               R"(","working_dir":"/home/dev/project","tags":["a","b"],"pty_cols":120,)"
               R"("pty_rows":40,"created_at":"2026-12-01T10:00:00.123Z","attached":[1,2,3]})";
    }
    big += "]}";
    out.push_back(big);
    return out;
}

// A session list of 200 realistic records, as a daemon of a busy cluster sends it.
std::vector<std::string> session_list_frames() {
    std::string f = R"({"type":"session_list","sessions":[)";
    // The remainders vary the records: 40 of the 200 have mode sdk, 50 are shells with a command
    // and arguments, and 20 carry a dev_server with two urls. Record 0 has all three, record 1
    // none.
    for (int i = 0; i < 200; ++i) {
        if (i)
            f += ',';
        const auto n = std::to_string(100000000000 + i);
        // Optional and alternative parts bring their own trailing comma, so a record without
        // dev_server continues with pty_cols and no stray comma. Keep that when adding a field, or
        // the typed benchmark stops at its check.
        f +=
            R"({"id":"0b7c4a8e-2f0e-4c39-9a55-)" + n + R"(","name":"session )" + std::to_string(i) +
            R"(","mode":")" + (i % 5 == 0 ? "sdk" : "pty") +
            R"(","working_dir":"/home/dev/projects/service-)" + std::to_string(i % 17) +
            R"(","model":"claude-opus-4","created_at":"2026-12-01T10:00:00.123Z",)"
            R"("last_active":"2026-12-01T11:42:17.456789Z","attached_clients":)" +
            std::to_string(i % 3) +
            R"(,"project_id":"5d3f9a10-7c2b-4e8d-b1a6-0f9e8d7c6b5a","run_as_user":"dev",)"
            R"("node_id":"9a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)" +
            (i % 4 == 0 ? R"("kind":{"type":"shell","command":"bash","args":["-l"]},)"
                        : R"("kind":{"type":"claude"},)") +
            R"("provider":"claude","hidden":false,"is_team_leader":false,"tags":["backend","review"],)" +
            (i % 10 == 0 ? R"("dev_server":{"port":5173,"bound_host":"0.0.0.0","urls":[)"
                           R"({"kind":"localhost","url":"http://127.0.0.1:5173"},)"
                           R"({"kind":"lan","url":"http://10.0.0.12:5173"}]},)"
                         : "") +
            R"("pty_cols":120,"pty_rows":40,"terminal_title":"~/projects: claude",)"
            R"("agent_working":)" +
            (i % 2 ? "true" : "false") + R"(,"awaiting_input":false})";
    }
    f += "]}";
    return {f};
}

// Older pages of a terminal history: 200 rows of coloured terminal text each.
std::vector<std::string> history_page_frames() {
    std::vector<std::string> out;
    // The pages walk backwards from the end: start_row is 10000 - 200 * (p + 1), so 9800, 9600,
    // 9400 and 9200 for p = 0 to 3.
    for (int p = 0; p < 4; ++p) {
        std::string f =
            R"({"type":"session_history_page","session_id":"0b7c4a8e-2f0e-4c39-9a55-3f1c8f6b1d2e",)"
            R"("generation":7,"start_row":)" +
            std::to_string(10000 - 200 * (p + 1)) + R"(,"total_rows":10000,"lines":[)";
        for (int r = 0; r < 200; ++r) {
            if (r)
                f += ',';
            // Inside the raw string these are JSON escapes, not C++ ones. Each row makes the
            // reader decode two escape characters, a dash that becomes three bytes of UTF-8, two
            // quotes and a tab, so unescaping is a real part of the measured work.
            f +=
                R"("\u001b[32m)" + std::to_string(p * 200 + r) +
                R"(\u001b[0m  src/session/reader.rs:142: compiled in 0.84s \u2014 \"ok\" \t done")";
        }
        f += R"(],"stale":false})";
        out.push_back(std::move(f));
    }
    return out;
}

// The roster of a busy team: its leader and twelve workers with agents, results and token
// usage, and three assignments waiting for a free worker slot.
std::vector<std::string> team_roster_frames() {
    const std::string team_id = "5d3f9a10-7c2b-4e8d-b1a6-0f9e8d7c6b5a";
    std::string f = R"({"type":"team_roster","team_id":")" + team_id + R"(","members":[)";
    // Member 0 is the leader and has a null role. Of the workers, 3, 6, 9 and 12 are reviewers and
    // the others implementers; 3, 7 and 11 run codex with arguments, which gives the agent field
    // both an array and a null for args.
    for (int i = 0; i < 13; ++i) {
        if (i)
            f += ',';
        const auto n = std::to_string(100000000000 + i);
        const bool leader = i == 0;
        // State and result hang on the same remainder: a member with i % 3 == 2 is exited and has
        // a result object, the others have null. The percentage is the token count divided by
        // 2000, one hundredth of the 200000 window, rounded down: member 12 has 135028 tokens and
        // gets 67.
        f +=
            R"({"session_id":"0b7c4a8e-2f0e-4c39-9a55-)" + n + R"(","is_leader":)" +
            (leader ? "true" : "false") + R"(,"name":")" +
            (leader ? std::string("leader") : "worker-" + std::to_string(i)) + R"(","role":)" +
            (leader  ? std::string("null")
             : i % 3 ? R"("implementer")"
                     : R"("reviewer")") +
            R"(,"agent":)" +
            (i % 4 == 3 ? R"({"kind":"codex","args":["--sandbox","workspace-write"],"model":"o3"})"
                        : R"({"kind":"claude","args":null,"model":"claude-opus-4"})") +
            R"(,"model":"claude-opus-4","state":")" +
            (i % 3 == 0   ? "idle"
             : i % 3 == 1 ? "working"
                          : "exited") +
            R"(","branch":"team/login-fix/worker-)" + std::to_string(i) +
            R"(","working_dir":"/home/dev/.zuvo/worktrees/login-fix/worker-)" + std::to_string(i) +
            R"(","started_at":"2026-12-01T10:00:00.123Z","last_activity":"2026-12-01T11:42:17.456789Z",)"
            R"("result":)" +
            (i % 3 == 2
                 ? R"({"success":true,"result":"Fixed the token refresh race in )"
                   R"(src/auth/session.rs and added two regression tests; all 214 tests )"
                   R"(pass.","reported_at":"2026-12-01T11:40:00Z","reported_via":"explicit"})"
                 : std::string("null")) +
            R"(,"permission_mode":")" + (i % 5 == 4 ? "plan" : "accept_edits") +
            R"(","usage":{"context_tokens":)" + std::to_string(40000 + 7919 * i) +
            R"(,"context_window":200000,"context_window_source":"assumed","context_pct":)" +
            std::to_string((40000 + 7919 * i) / 2000) + R"(,"total_input_tokens":)" +
            std::to_string(1200000 + 104729 * i) + R"(,"total_output_tokens":)" +
            std::to_string(30000 + 1299 * i) + R"(,"turns":)" + std::to_string(20 + i) + "}}";
    }
    f += R"(],"queued_assignments":[)";
    // Unlike the members, these have an agent whose model is null and a prompt with escaped
    // quotes. The id ends in a single appended digit, so it keeps its length only while q stays
    // below 10.
    for (int q = 0; q < 3; ++q) {
        if (q)
            f += ',';
        f += R"({"id":"7e57a11d-0000-4000-8000-00000000000)" + std::to_string(q) +
             R"(","prompt":"Write integration tests for the \"refresh\" endpoint, covering )"
             R"(expired, revoked and rotated tokens.","name":"tester-)" +
             std::to_string(q) +
             R"(","role":"tester","agent":{"kind":"claude","args":null,"model":null},)"
             R"("tier":"balanced","permission_mode":"accept_edits",)"
             R"("queued_at":"2026-12-01T11:41:00Z"})";
    }
    f += "]}";
    return {f};
}

// A chat's record with a page of 300 transcript lines: prose, code with escapes, tool output.
std::vector<std::string> chat_history_frames() {
    std::string f =
        R"({"type":"chat_history","chat":{"id":"0b7c4a8e-2f0e-4c39-9a55-3f1c8f6b1d2e",)"
        R"("project_id":"5d3f9a10-7c2b-4e8d-b1a6-0f9e8d7c6b5a","title":"Fix login refresh",)"
        R"("provider":"claude","model":"claude-opus-4","permission_mode":"acceptEdits",)"
        R"("mcp_servers":["git","notes"],"workspace_kind":"dedicated",)"
        R"("workspace_dir":"/home/dev/projects/auth-service",)"
        R"("session_id":"9a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","attachments":[)"
        R"({"id":"7e57a11d-0000-4000-8000-00000000000a","node_id":null,"node_label":"laptop",)"
        R"("path":"/home/dev/projects/auth-service/src","kind":"dir",)"
        R"("added_at":"2026-12-01T10:00:00Z"}],"is_working":false,)"
        R"("last_answer_at":"2026-12-01T11:42:17.456Z","created_at":"2026-12-01T10:00:00Z",)"
        R"("updated_at":"2026-12-01T11:42:17.456Z"},"lines":[)";
    // Four kinds of line take turns, 75 of each, so that plain text and heavily escaped text both
    // count in the figure.
    for (int i = 0; i < 300; ++i) {
        if (i)
            f += ',';
        switch (i % 4) {
        case 0:
            // The one kind without escapes; the line number makes each of these strings different.
            f += R"("> Why does the refresh token expire early on line )" + std::to_string(i) +
                 R"(?")";
            break;
        case 1:
            f += R"("The token's `expires_at` is compared in local time \u2014 it should be UTC. )"
                 R"(I'll change `session.rs` so both sides use `Utc::now()`.")";
            break;
        case 2:
            // Source code in one JSON string: the line breaks and the inner quotes are all
            // escapes, which makes this the kind with the most of them.
            f += R"("```rust\nlet expired = token.expires_at <= Utc::now();\nif expired {\n    )"
                 R"(return Err(AuthError::Expired(\"refresh\".into()));\n}\n```")";
            break;
        default:
            f += R"("\u001b[32m\u2713\u001b[0m cargo test auth:: \t 214 passed; 0 failed")";
        }
    }
    f += R"(],"append":true})";
    return {f};
}

// One 256 KiB piece of a project file being downloaded: the bytes as base64 text.
std::vector<std::string> project_file_chunk_frames() {
    std::string data;
    // The exact final length: 87381 groups of four characters and the four of the last group,
    // 349528 in all, so the string never grows while it is filled.
    data.reserve(256 * 1024 / 3 * 4 + 4);
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 87381 groups stand for 262143 bytes, one short of 256 KiB. The pattern is fixed and stays
    // within the 64 characters: group 0 is ANan, group 1 is HUhu, and it repeats after 64 groups.
    for (std::size_t i = 0; i < 256 * 1024 / 3; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            data += alphabet[(i * 7 + k * 13) % 64];
    // The second A leaves the unused low bits zero, as a strict decoder demands.
    data += "AA=="; // the last byte of the 256 KiB
    // The numbers fit a real download: offset 1048576 is four pieces of 256 KiB, so this is the
    // fifth of forty, and eof is false.
    return {R"({"type":"project_file_chunk","request_id":"dl-7f3a-0001","data":")" + data +
            R"(","offset":1048576,"total_size":10485760,"eof":false})"};
}

// A directory of 2000 entries on a node, as the file browser lists it.
std::vector<std::string> directory_listing_frames() {
    std::string f =
        R"({"type":"fs_list_result","node_id":"9a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
        R"("path":"/home/dev/projects/service/node_modules","parent":"/home/dev/projects/service",)"
        R"("entries":[)";
    // Every third entry is a directory, 667 of the 2000, with a fixed size and no suffix; a file's
    // size grows with i, so file-1.js has 1037. Forty entries also carry the optional
    // is_symlink_dir key.
    for (int i = 0; i < 2000; ++i) {
        if (i)
            f += ',';
        const bool dir = i % 3 == 0;
        const auto name = (dir ? "package-" : "file-") + std::to_string(i) + (dir ? "" : ".js");
        f += R"({"name":")" + name + R"(","path":"/home/dev/projects/service/node_modules/)" +
             name + R"(","kind":")" + (dir ? "dir" : "file") + R"(","size":)" +
             std::to_string(dir ? 4096 : 1000 + 37 * i) + R"(,"modified":)" +
             std::to_string(1764583200 + i) + (i % 50 == 7 ? R"(,"is_symlink_dir":true)" : "") +
             "}";
    }
    f += R"(],"truncated":false})";
    return {f};
}

std::int64_t total_size(const std::vector<std::string>& frames) {
    std::int64_t n = 0;
    for (const auto& f : frames)
        n += static_cast<std::int64_t>(f.size());
    return n;
}

// One iteration is a pass over all frames, so the byte count is iterations times the size of the
// whole set. The frames are built before the call and stay outside the timing. What `fn` returns
// is ignored, so a failure must be caught before this point.
template <class Fn>
void run(benchmark::State& state, const std::vector<std::string>& frames, Fn fn) {
    for (auto _ : state)
        for (const auto& f : frames)
            fn(f);
    state.SetBytesProcessed(state.iterations() * total_size(frames));
}

// The message is destroyed inside the timed call, so the figure covers freeing it as well as
// building it; `generic` does the same with its value.
void typed(const std::string& f) {
    auto m = from_str<ServerMessage>(f);
    benchmark::DoNotOptimize(m);
}

void generic(const std::string& f) {
    // With an error code the parse reports bad input without throwing; the code is not looked at
    // here.
    boost::json::error_code ec;
    auto v = boost::json::parse(f, ec);
    benchmark::DoNotOptimize(v);
}

// Goes straight to `run`, as the unknown and mixed sets do: these are timed whatever from_str
// returns.
void BM_read_auth_result_typed(benchmark::State& s) {
    run(s, auth_frames(), typed);
}
// The builder is called anew for each side, but it depends on nothing except its loop counters, so
// both sides read identical bytes.
void BM_read_auth_result_boost_json_parse(benchmark::State& s) {
    run(s, auth_frames(), generic);
}
void BM_read_unknown_typed(benchmark::State& s) {
    run(s, unknown_frames(), typed);
}
void BM_read_unknown_boost_json_parse(benchmark::State& s) {
    run(s, unknown_frames(), generic);
}
void BM_read_mixed_typed(benchmark::State& s) {
    run(s, mixed_frames(), typed);
}
void BM_read_mixed_boost_json_parse(benchmark::State& s) {
    run(s, mixed_frames(), generic);
}
// The typed figures count only when every frame reads as its message.
void run_typed_checked(benchmark::State& s, const std::vector<std::string>& frames) {
    // This pass comes before the timing loop and adds nothing to the figure. On a failure the
    // function returns without entering that loop, and the report shows the error in place of a
    // speed.
    for (const auto& f : frames)
        if (!from_str<ServerMessage>(f)) {
            s.SkipWithError("a frame does not read");
            return;
        }
    run(s, frames, typed);
}

void BM_read_session_list_typed(benchmark::State& s) {
    run_typed_checked(s, session_list_frames());
}
void BM_read_session_list_boost_json_parse(benchmark::State& s) {
    run(s, session_list_frames(), generic);
}
void BM_read_history_page_typed(benchmark::State& s) {
    run_typed_checked(s, history_page_frames());
}
void BM_read_history_page_boost_json_parse(benchmark::State& s) {
    run(s, history_page_frames(), generic);
}

void BM_read_team_roster_typed(benchmark::State& s) {
    run_typed_checked(s, team_roster_frames());
}
void BM_read_team_roster_boost_json_parse(benchmark::State& s) {
    run(s, team_roster_frames(), generic);
}
void BM_read_chat_history_typed(benchmark::State& s) {
    run_typed_checked(s, chat_history_frames());
}
void BM_read_chat_history_boost_json_parse(benchmark::State& s) {
    run(s, chat_history_frames(), generic);
}
void BM_read_project_file_chunk_typed(benchmark::State& s) {
    run_typed_checked(s, project_file_chunk_frames());
}
// The file chunk's anchor decodes the base64 field as well, as the typed read does: the
// bytes, not the text, are what a download writes.
bool generic_base64(const std::string& f) {
    boost::json::error_code ec;
    auto v = boost::json::parse(f, ec);
    // A failed parse leaves a null value, so bad JSON, a missing field and a field that is not a
    // string all end at the same null check.
    const auto* object = v.if_object();
    const auto* field = object ? object->if_contains("data") : nullptr;
    const auto* text = field ? field->if_string() : nullptr;
    if (!text)
        return false;
    // Room for three bytes per four characters, padding included: 349528 characters give 262146
    // bytes, two more than the piece really has.
    std::string bytes(text->size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text->data()),
                                  static_cast<int>(text->size()));
    // Negative for text that is not base64 or whose length is not a multiple of four.
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t pad = 0;
    // Base64 ends in at most two padding signs, hence the limit. For the frame above pad is 2, and
    // 262146 - 2 gives back the 262144 bytes of the piece.
    for (auto it = text->rbegin(); it != text->rend() && *it == '=' && pad < 2; ++it)
        ++pad;
    bytes.resize(static_cast<std::size_t>(n) - pad);
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(v);
    return true;
}
void BM_read_project_file_chunk_boost_json_parse_base64(benchmark::State& s) {
    const auto frames = project_file_chunk_frames();
    // The same check as in run_typed_checked, made with the anchor's own decoder, because `run`
    // drops the returned bool.
    for (const auto& f : frames)
        if (!generic_base64(f)) {
            s.SkipWithError("a frame's data does not decode");
            return;
        }
    run(s, frames, generic_base64);
}
void BM_read_directory_listing_typed(benchmark::State& s) {
    run_typed_checked(s, directory_listing_frames());
}
void BM_read_directory_listing_boost_json_parse(benchmark::State& s) {
    run(s, directory_listing_frames(), generic);
}

// Benchmarks are reported in the order they are registered, so keep each typed one directly above
// its anchor.
BENCHMARK(BM_read_auth_result_typed);
BENCHMARK(BM_read_auth_result_boost_json_parse);
BENCHMARK(BM_read_unknown_typed);
BENCHMARK(BM_read_unknown_boost_json_parse);
BENCHMARK(BM_read_mixed_typed);
BENCHMARK(BM_read_mixed_boost_json_parse);
BENCHMARK(BM_read_session_list_typed);
BENCHMARK(BM_read_session_list_boost_json_parse);
BENCHMARK(BM_read_history_page_typed);
BENCHMARK(BM_read_history_page_boost_json_parse);
BENCHMARK(BM_read_team_roster_typed);
BENCHMARK(BM_read_team_roster_boost_json_parse);
BENCHMARK(BM_read_chat_history_typed);
BENCHMARK(BM_read_chat_history_boost_json_parse);
BENCHMARK(BM_read_project_file_chunk_typed);
BENCHMARK(BM_read_project_file_chunk_boost_json_parse_base64);
BENCHMARK(BM_read_directory_listing_typed);
BENCHMARK(BM_read_directory_listing_boost_json_parse);

} // namespace
