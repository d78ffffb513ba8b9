// Server-message reading: MB/s of from_str<ServerMessage> beside boost::json::parse of the
// same frames, so the two figures read side by side.
#include <zuvo/protocol/messages.hpp>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <string>
#include <vector>

namespace {

using zuvo::protocol::from_str;
using zuvo::protocol::ServerMessage;

std::vector<std::string> auth_frames() {
    return {R"({"type":"auth_result","success":true,"message":"welcome","daemon_version":"1.14.2",)"
            R"("platform":"linux-x64","adoption_mode":false,"peer_token":null,"cluster_token":"c0ffee",)"
            R"("node_name":"build-box","build_date":"2026-11-30","connection_id":"conn-7f3a"})",
            R"(["auth_result",false,"invalid token"])"};
}

std::vector<std::string> unknown_frames() {
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i)
        out.push_back(R"({"type":"some_future_message_)" + std::to_string(i) +
                      R"(","session_id":"0b7c4a8e-2f0e-4c39-9a55-3f1c8f6b1d2e","seq":)" +
                      std::to_string(1000 + i) + R"(,"text":"hello \"world\"\n"})");
    return out;
}

std::vector<std::string> mixed_frames() {
    auto out = auth_frames();
    out.push_back(R"({"type":"keepalive_ack"})");
    // A large unknown message with nested content, as a session list of a newer daemon.
    std::string big = R"({"type":"session_list_v2","sessions":[)";
    for (int i = 0; i < 200; ++i) {
        if (i)
            big += ',';
        big += R"({"id":"0b7c4a8e-2f0e-4c39-9a55-)" + std::to_string(100000000000 + i) +
               R"(","name":"session )" + std::to_string(i) +
               R"(","working_dir":"/home/dev/project","tags":["a","b"],"pty_cols":120,)"
               R"("pty_rows":40,"created_at":"2026-12-01T10:00:00.123Z","attached":[1,2,3]})";
    }
    big += "]}";
    out.push_back(big);
    return out;
}

std::int64_t total_size(const std::vector<std::string>& frames) {
    std::int64_t n = 0;
    for (const auto& f : frames)
        n += static_cast<std::int64_t>(f.size());
    return n;
}

template <class Fn> void run(benchmark::State& state, const std::vector<std::string>& frames, Fn fn) {
    for (auto _ : state)
        for (const auto& f : frames)
            fn(f);
    state.SetBytesProcessed(state.iterations() * total_size(frames));
}

void typed(const std::string& f) {
    auto m = from_str<ServerMessage>(f);
    benchmark::DoNotOptimize(m);
}

void generic(const std::string& f) {
    boost::json::error_code ec;
    auto v = boost::json::parse(f, ec);
    benchmark::DoNotOptimize(v);
}

void BM_read_auth_result_typed(benchmark::State& s) { run(s, auth_frames(), typed); }
void BM_read_auth_result_boost_json_parse(benchmark::State& s) { run(s, auth_frames(), generic); }
void BM_read_unknown_typed(benchmark::State& s) { run(s, unknown_frames(), typed); }
void BM_read_unknown_boost_json_parse(benchmark::State& s) { run(s, unknown_frames(), generic); }
void BM_read_mixed_typed(benchmark::State& s) { run(s, mixed_frames(), typed); }
void BM_read_mixed_boost_json_parse(benchmark::State& s) { run(s, mixed_frames(), generic); }

BENCHMARK(BM_read_auth_result_typed);
BENCHMARK(BM_read_auth_result_boost_json_parse);
BENCHMARK(BM_read_unknown_typed);
BENCHMARK(BM_read_unknown_boost_json_parse);
BENCHMARK(BM_read_mixed_typed);
BENCHMARK(BM_read_mixed_boost_json_parse);

} // namespace
