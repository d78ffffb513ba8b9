// The reader and keep-alive tasks of the live connection.
#include "ws/reader.hpp"

#include "ws/keepalive.hpp"

#include <zuvo/protocol/binary.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <span>

namespace zuvo::app::ws {

namespace msg = protocol::msg;
using protocol::ServerMessage;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Whether the task was aborted. The tasks that ask turn off asio's throw-on-cancel first:
// with it on, awaiting this very check after an abort throws instead of answering.
asio::awaitable<bool> cancelled() {
    auto cs = co_await asio::this_coro::cancellation_state;
    co_return cs.cancelled() != asio::cancellation_type::none;
}

// Waits until the event sink has room; a slow page slows the reading of the socket.
class ReadyGate {
public:
    explicit ReadyGate(asio::any_io_executor ex)
        : bell_(std::make_shared<Bell>(std::move(ex), 1)) {}

    asio::awaitable<void> wait(EventSink& events) {
        events.when_ready([bell = bell_] { bell->try_send(boost::system::error_code{}); });
        if (bell_->try_receive([](boost::system::error_code) {}))
            co_return; // ready at once, the usual case
        co_await bell_->async_receive(use_tuple);
    }

private:
    using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    std::shared_ptr<Bell> bell_;
};

boost::json::object disconnect_payload(std::string category, std::string reason) {
    // Keys in byte order, as every event payload.
    return boost::json::object{{"category", std::move(category)}, {"reason", std::move(reason)}};
}

} // namespace

std::uint64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint64_t TaskEnv::now() const {
    return now_ms ? now_ms() : wall_clock_ms();
}

// ---- single frames

FrameReader::FrameReader(AppState& state, EventSink& events, const Host& host,
                         std::uint64_t generation)
    : events_(events), ctx_{state, events, host} {
    ctx_.generation = generation;
}

std::optional<ServerMessage> FrameReader::parse_text(std::string_view text) {
    auto m = protocol::from_str<ServerMessage>(text);
    if (!m) {
        // The frame itself is not logged: it may carry a token.
        spdlog::warn("ws reader: invalid server message error={} len={}", m.error().message,
                     text.size());
        return std::nullopt;
    }
    return std::move(*m);
}

bool FrameReader::writes_files(const ServerMessage& m) {
    return protocol::holds_alternative<msg::ClusterStatus>(m) ||
           protocol::holds_alternative<msg::ClientArtifactChunk>(m);
}

void FrameReader::dispatch(ServerMessage m) {
    // A resync restarts a session's stream and a kill ends it: bytes carried from before would
    // otherwise be joined to unrelated output.
    if (auto* r = protocol::get_if<msg::ResyncRequired>(&m))
        decoder_.reset(r->session_id);
    else if (auto* k = protocol::get_if<msg::SessionKilled>(&m))
        decoder_.reset(k->session_id);
    else if (auto* u = protocol::get_if<msg::SessionUnknown>(&m))
        decoder_.reset(u->session_id);
    dispatch_event(ctx_, std::move(m));
}

void FrameReader::on_binary(std::string_view bytes) {
    auto frame = protocol::decode_frame(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!frame || frame->kind != 1) {
        spdlog::debug("ws reader: ignoring unexpected binary frame len={}", bytes.size());
        return;
    }
    const std::string_view payload(reinterpret_cast<const char*>(frame->data.data()),
                                   frame->data.size());
    auto text = decoder_.decode(frame->session_id, frame->seq, payload);
    boost::json::object event;
    event.reserve(3);
    event.emplace("data", std::move(text));
    event.emplace("seq", frame->seq);
    event.emplace("session_id", frame->session_id.to_string());
    events_.emit("zuvo:output", std::move(event));
}

void FrameReader::on_pong(std::uint64_t now_ms) {
    record_pong(ctx_.state, events_, now_ms);
}

// ---- the reader task

asio::awaitable<bool> run_reader(TaskEnv env, StreamPtr stream, std::shared_ptr<PrioritySink> sink,
                                 std::uint64_t generation) {
    co_await asio::this_coro::throw_if_cancelled(false); // an abort ends it with false
    auto ex = co_await asio::this_coro::executor;
    FrameReader reader(*env.state, *env.events, *env.host, generation);
    auto& ctx = reader.context();
    // An answer goes to the connection that asked, and nowhere once it is gone.
    ctx.answer = [state = env.state, ex](std::uint64_t g, std::string json) {
        auto c = state->connection();
        if (!c || c->generation() != g) {
            spdlog::debug("send_response_via_active_sink: no active connection - dropping reply");
            return;
        }
        asio::co_spawn(
            ex,
            [c, json = std::move(json)]() mutable -> asio::awaitable<void> {
                if (auto r = co_await c->send_text(std::move(json)); !r)
                    spdlog::debug("ws reader: failed to send a response error={}",
                                  r.error().message());
            },
            asio::detached);
    };
    ctx.spawn_blocking = [](std::function<void()> job) {
        asio::post(util::blocking_pool(), std::move(job));
    };
    // Pongs taken underneath by the socket; the observer goes before the reader does, since
    // the socket may outlive it (the writer still closes it).
    stream->observe_pongs([&reader, &env] { reader.on_pong(env.now()); });
    struct StopObserving {
        MessageStream& s;
        ~StopObserving() { s.observe_pongs({}); }
    } stop_observing{*stream};

    ReadyGate gate(ex);
    std::optional<boost::json::object> ending;
    for (bool reading = true; reading;) {
        co_await gate.wait(*env.events);
        if (co_await cancelled())
            co_return false;
        std::optional<util::Result<WsMessage>> item;
        std::exception_ptr thrown;
        try {
            item = co_await stream->next();
        } catch (...) {
            thrown = std::current_exception(); // a stream may throw when it is cancelled
        }
        if (co_await cancelled())
            co_return false;
        if (thrown)
            std::rethrow_exception(thrown);
        if (!item) {
            // The socket ended without a close frame: the user interface hears of it like of
            // any other end.
            spdlog::warn("ws reader: connection lost: connection ended without a close frame");
            ending = disconnect_payload("socket_error",
                                        "connection lost: connection ended without a close frame");
            break;
        }
        if (!*item) {
            const std::string e = item->error().message();
            spdlog::warn("ws reader: connection lost: {}", e);
            ending = disconnect_payload("socket_error", "connection lost: " + e);
            break;
        }
        WsMessage& m = item->value();
        switch (m.kind) {
        case WsMessage::Kind::text: {
            auto message = reader.parse_text(m.data);
            if (!message)
                break;
            if (env.blocking_file_work && FrameReader::writes_files(*message)) {
                // Waited for, so messages stay in arrival order.
                co_await util::run_blocking([&](const std::atomic<bool>&) {
                    reader.dispatch(std::move(*message));
                    return true;
                });
                if (co_await cancelled())
                    co_return false;
            } else {
                reader.dispatch(std::move(*message));
            }
            break;
        }
        case WsMessage::Kind::binary:
            reader.on_binary(m.data);
            break;
        case WsMessage::Kind::ping: {
            auto pong = WsMessage::pong(std::move(m.data));
            if (auto r = co_await sink->send_priority(std::move(pong)); !r)
                spdlog::debug("ws reader: failed to send pong reply error={}", r.error().message());
            break;
        }
        case WsMessage::Kind::pong:
            reader.on_pong(env.now());
            break;
        case WsMessage::Kind::close:
            spdlog::info("ws reader: connection closed cleanly");
            ending = disconnect_payload("server_close", "connection closed");
            reading = false;
            break;
        case WsMessage::Kind::frame:
            break;
        }
    }
    if (!env.state->clear_connection_if_current(generation)) {
        spdlog::info("ws reader: superseded connection drained - suppressing disconnect");
        co_return true;
    }
    if (ending)
        env.events->emit("zuvo:disconnected", std::move(*ending));
    co_return true;
}

ConnectionTask spawn_reader(asio::any_io_executor ex, TaskEnv env, StreamPtr stream,
                            std::shared_ptr<PrioritySink> sink, std::uint64_t generation) {
    return ConnectionTask::spawn(
        ex, run_reader(std::move(env), std::move(stream), std::move(sink), generation));
}

// ---- the keep-alive task

asio::awaitable<bool> run_keepalive(TaskEnv env, std::shared_ptr<PrioritySink> sink,
                                    std::chrono::steady_clock::time_point start) {
    co_await asio::this_coro::throw_if_cancelled(false); // an abort ends it with false
    Keepalive judge(
        *env.state, *env.events, [&env] { return env.now(); }, start);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_at(judge.next_tick());
        auto [ec] = co_await timer.async_wait(use_tuple);
        if (ec || co_await cancelled())
            co_return false;
        judge.on_tick();
        auto ping = WsMessage::ping();
        auto sent = co_await sink->send_priority(std::move(ping));
        if (!sent) {
            if (co_await cancelled())
                co_return false;
            spdlog::debug("ws: ping failed, exiting task error={}", sent.error().message());
            co_return true;
        }
        spdlog::debug("ws: ping sent");
    }
}

ConnectionTask spawn_ping_task(asio::any_io_executor ex, TaskEnv env,
                               std::shared_ptr<PrioritySink> sink) {
    return ConnectionTask::spawn(
        ex, run_keepalive(std::move(env), std::move(sink), std::chrono::steady_clock::now()));
}

} // namespace zuvo::app::ws
