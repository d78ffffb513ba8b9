// The desktop app's reader: messages per second from the raw text frame to a recording event
// sink (read, dispatch, payload built) beside reading alone, and terminal output frames per
// second from the raw binary frame to the sink beside frame decoding alone. The whole task
// (stream, coroutine, ready gate) is measured over an in-memory stream as well.
#include "ws/reader.hpp"

#include <zuvo/protocol/binary.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <string>
#include <vector>

namespace {

using namespace zuvo::app;
using zuvo::protocol::ServerMessage;

// Keeps every event until the pass ends, as the page's queue would.
struct RecordingSink final : EventSink {
    std::vector<std::pair<std::string, boost::json::value>> events;
    void emit(std::string name, boost::json::value payload) override {
        events.emplace_back(std::move(name), std::move(payload));
    }
    void when_ready(std::function<void()> ready) override { ready(); }
};

// The installed connection as the reader sees it: only its generation matters. The reader
// hands on only what its own, installed, connection reads.
struct Installed final : LiveConnection {
    std::uint64_t generation() const override { return 1; }
    void abort_tasks() override {}
    boost::asio::awaitable<zuvo::util::Result<void>> send_text(std::string) override {
        co_return zuvo::util::Result<void>{};
    }
};

std::string session_record(int i) {
    const auto n = std::to_string(100000000000 + i);
    return R"({"id":"0b7c4a8e-2f0e-4c39-9a55-)" + n + R"(","name":"session )" + std::to_string(i) +
           R"(","mode":"pty","working_dir":"/home/dev/projects/service-)" + std::to_string(i % 17) +
           R"(","model":"claude-opus-4","created_at":"2026-12-01T10:00:00.123Z",)"
           R"("last_active":"2026-12-01T11:42:17.456789Z","attached_clients":1,)"
           R"("project_id":"5d3f9a10-7c2b-4e8d-b1a6-0f9e8d7c6b5a","run_as_user":"dev",)"
           R"("kind":{"type":"claude"},"provider":"claude","hidden":false,"tags":["backend"],)"
           R"("pty_cols":120,"pty_rows":40,"terminal_title":"~/projects: claude",)"
           R"("agent_working":true,"awaiting_input":false})";
}

// What a busy connection carries besides output: session updates and idle notices most of
// the time, now and then a list of twenty sessions and a notice.
std::vector<std::string> message_mix() {
    std::vector<std::string> out;
    for (int i = 0; i < 6; ++i)
        out.push_back(R"({"type":"session_updated","session":)" + session_record(i) + "}");
    for (int i = 0; i < 3; ++i)
        out.push_back(R"({"type":"agent_idle","session_id":"0b7c4a8e-2f0e-4c39-9a55-10000000000)" +
                      std::to_string(i) + R"("})");
    std::string list = R"({"type":"session_list","sessions":[)";
    for (int i = 0; i < 20; ++i)
        list += (i ? "," : "") + session_record(i);
    out.push_back(list + "]}");
    out.push_back(R"({"type":"client_notice","notice":{"level":"info","code":"output_lagged",)"
                  R"("message":"the terminal fell behind and was resynchronised"}})");
    return out;
}

std::size_t total_bytes(const std::vector<std::string>& frames) {
    std::size_t n = 0;
    for (const auto& f : frames)
        n += f.size();
    return n;
}

// Terminal output as a shell sends it: coloured text with a few multi-byte characters, cut
// into frames of `size` payload bytes wherever the cut falls (characters split included).
std::vector<std::string> output_frames(std::size_t size, int count) {
    std::string text;
    while (text.size() < size * static_cast<std::size_t>(count) + 1)
        text += "\x1b[32m✔\x1b[0m compiled src/ws/reader.cpp — 0 warnings, 12 files ↻\r\n";
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string f(1, '\x01');
        for (int b = 0; b < 16; ++b)
            f.push_back(static_cast<char>(0x10 + b));
        const auto seq = static_cast<std::uint64_t>(i + 1);
        for (int shift = 56; shift >= 0; shift -= 8)
            f.push_back(static_cast<char>((seq >> shift) & 0xFF));
        f += text.substr(static_cast<std::size_t>(i) * size, size);
        out.push_back(std::move(f));
    }
    return out;
}

struct Fixture {
    AppState state{{}};
    RecordingSink sink;
    Host host;
    ws::FrameReader reader{state, sink, host, 1};
};

void BM_ReaderMessagesToSink(benchmark::State& st) {
    const auto frames = message_mix();
    Fixture f;
    for (auto _ : st) {
        for (const auto& text : frames)
            if (auto m = f.reader.parse_text(text))
                f.reader.dispatch(std::move(*m));
        benchmark::DoNotOptimize(f.sink.events.data());
        f.sink.events.clear();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(frames.size()));
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(total_bytes(frames)));
}
BENCHMARK(BM_ReaderMessagesToSink);

// Anchor: reading the same frames into server messages, nothing else.
void BM_ReadMessagesAlone(benchmark::State& st) {
    const auto frames = message_mix();
    for (auto _ : st)
        for (const auto& text : frames) {
            auto m = zuvo::protocol::from_str<ServerMessage>(text);
            benchmark::DoNotOptimize(m);
        }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(frames.size()));
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(total_bytes(frames)));
}
BENCHMARK(BM_ReadMessagesAlone);

void BM_ReaderOutputToSink(benchmark::State& st) {
    const auto frames = output_frames(static_cast<std::size_t>(st.range(0)), 64);
    Fixture f;
    for (auto _ : st) {
        for (const auto& bytes : frames)
            f.reader.on_binary(bytes);
        benchmark::DoNotOptimize(f.sink.events.data());
        f.sink.events.clear();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(frames.size()));
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(total_bytes(frames)));
}
BENCHMARK(BM_ReaderOutputToSink)->Arg(256)->Arg(4096)->Arg(65536);

// Anchor: decoding the same binary frames, nothing else.
void BM_DecodeOutputFramesAlone(benchmark::State& st) {
    const auto frames = output_frames(static_cast<std::size_t>(st.range(0)), 64);
    for (auto _ : st)
        for (const auto& bytes : frames) {
            auto frame = zuvo::protocol::decode_frame(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            benchmark::DoNotOptimize(frame);
        }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(frames.size()));
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(total_bytes(frames)));
}
BENCHMARK(BM_DecodeOutputFramesAlone)->Arg(256)->Arg(4096)->Arg(65536);

// The whole reader task over an in-memory stream: one pass reads the message mix and 4 KiB
// output frames, interleaved, then the end of the stream.
class MemoryStream final : public ws::MessageStream {
public:
    explicit MemoryStream(const std::vector<ws::WsMessage>& items) : items_(items) {}
    boost::asio::awaitable<std::optional<zuvo::util::Result<ws::WsMessage>>> next() override {
        if (at_ == items_.size())
            co_return std::nullopt;
        co_return zuvo::util::Result<ws::WsMessage>(items_[at_++]);
    }

private:
    const std::vector<ws::WsMessage>& items_;
    std::size_t at_ = 0;
};

class NullSink final : public ws::MessageSink {
public:
    boost::asio::awaitable<zuvo::util::Result<void>> ready() override {
        co_return zuvo::util::Result<void>{};
    }
    boost::asio::awaitable<zuvo::util::Result<void>> send(ws::WsMessage) override {
        co_return zuvo::util::Result<void>{};
    }
    boost::asio::awaitable<zuvo::util::Result<void>> flush() override {
        co_return zuvo::util::Result<void>{};
    }
    boost::asio::awaitable<zuvo::util::Result<void>> close() override {
        co_return zuvo::util::Result<void>{};
    }
};

void BM_ReaderTaskMixedStream(benchmark::State& st) {
    std::vector<ws::WsMessage> items;
    const auto texts = message_mix();
    const auto outputs = output_frames(4096, static_cast<int>(texts.size()) * 4);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        items.push_back(ws::WsMessage::text(texts[i]));
        for (std::size_t k = 0; k < 4; ++k)
            items.push_back(ws::WsMessage::binary(outputs[i * 4 + k]));
    }
    auto state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
    auto sink = std::make_shared<RecordingSink>();
    ws::TaskEnv env{state, sink, std::make_shared<const Host>(), nullptr, false};
    for (auto _ : st) {
        state->install_connection(std::make_shared<Installed>(), state->begin_attempt());
        boost::asio::io_context io;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                auto queues = ws::PrioritySink::spawn(co_await boost::asio::this_coro::executor,
                                                      std::make_unique<NullSink>());
                co_await ws::run_reader(env, std::make_unique<MemoryStream>(items), queues.first,
                                        1);
            },
            boost::asio::detached);
        io.run();
        sink->events.clear();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(items.size()));
}
BENCHMARK(BM_ReaderTaskMixedStream);

} // namespace
