// The reader and keep-alive tasks of the live connection.
#include "ws/reader.hpp"

#include "ws/keepalive.hpp"

#include <zuvo/protocol/binary.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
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

// Whether the event sink has room, and a bell that rings once it has. A slow page slows the
// reading of the socket. Each request for room is answered exactly once; the answer is kept as
// a flag beside the bell, since a ring can be lost: when a read completes together with it,
// the wait that took both keeps only the read.
class ReadyGate {
public:
    explicit ReadyGate(asio::any_io_executor ex)
        : bell_(std::make_shared<Bell>(std::move(ex), 1)),
          room_(std::make_shared<std::atomic<bool>>(false)) {}

    bool ready_now(EventSink& events) {
        if (!asked_) {
            asked_ = true;
            events.when_ready([bell = bell_, room = room_] {
                room->store(true);
                bell->try_send(boost::system::error_code{});
            });
        }
        if (!room_->exchange(false))
            return false;
        asked_ = false;
        bell_->try_receive([](boost::system::error_code) {}); // this answer's ring, if untaken
        return true;
    }
    // Rings once the sink may have room (ask ready_now).
    auto ring() { return bell_->async_receive(use_tuple); }

private:
    using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    std::shared_ptr<Bell> bell_;
    std::shared_ptr<std::atomic<bool>> room_;
    bool asked_ = false;
};

// A read of the stream that runs on its own while the reader waits for the page. Its outcome
// is left in a slot and a bell rings: a wait that takes several operations at once keeps only
// the first to complete, so the outcome itself must not travel in the ring.
struct ReadOutcome {
    std::optional<util::Result<WsMessage>> item;
    std::exception_ptr thrown;
};
class ReadSlot {
public:
    explicit ReadSlot(asio::any_io_executor ex) : bell_(std::move(ex), 1) {}
    void put(std::shared_ptr<ReadOutcome> r) {
        {
            std::lock_guard lock(m_);
            outcome_ = std::move(r);
        }
        bell_.try_send(boost::system::error_code{});
    }
    // The outcome, once the read ended.
    std::shared_ptr<ReadOutcome> take() {
        std::lock_guard lock(m_);
        return std::move(outcome_);
    }
    auto ring() { return bell_.async_receive(use_tuple); }

private:
    std::mutex m_;
    std::shared_ptr<ReadOutcome> outcome_;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

asio::awaitable<void> read_into(std::shared_ptr<MessageStream> stream,
                                std::shared_ptr<ReadSlot> out) {
    auto r = std::make_shared<ReadOutcome>();
    try {
        r->item = co_await stream->next();
    } catch (...) {
        r->thrown = std::current_exception();
    }
    out->put(std::move(r));
}

// Hands one text or binary message on, while `generation` is the installed connection; false
// when it is no longer.
asio::awaitable<bool> deliver(FrameReader& reader, const TaskEnv& env, std::uint64_t generation,
                              WsMessage& m) {
    auto& state = *env.state;
    if (m.kind == WsMessage::Kind::binary)
        co_return state.while_current(generation, [&] { reader.on_binary(m.data); });
    if (m.kind != WsMessage::Kind::text)
        co_return true;
    auto message = reader.parse_text(m.data);
    if (!message) {
        // What waits for this answer is told at once rather than at its deadline.
        co_return state.while_current(generation, [&] {
            if (auto report = unreadable_report(m.data))
                env.events->emit("zuvo:unreadable-answer", std::move(*report));
        });
    }
    if (env.blocking_file_work && FrameReader::writes_files(*message)) {
        // Waited for, so messages stay in arrival order.
        co_return co_await util::run_blocking([&](const std::atomic<bool>&) {
            return state.while_current(generation, [&] { reader.dispatch(std::move(*message)); });
        });
    }
    co_return state.while_current(generation, [&] { reader.dispatch(std::move(*message)); });
}

boost::json::object disconnect_payload(std::string category, std::string reason) {
    // Keys in byte order, as every event payload.
    return boost::json::object{{"category", std::move(category)}, {"reason", std::move(reason)}};
}

// The page took nothing for the whole wait (its web process hangs, or it is far behind): what
// waits for it is dropped, so the connection goes on, and the terminals of the attached
// sessions are told to resynchronise (they fetch their history again).
void drop_for_page(const TaskEnv& env, std::uint64_t generation) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(env.page_wait).count();
    spdlog::warn("ws reader: the page took no events for {} ms - dropping the events that wait "
                 "for it",
                 ms);
    env.events->drop_waiting();
    env.state->while_current(generation, [&] {
        for (const auto& id : env.state->attached_sessions())
            env.events->emit("zuvo:resync-required",
                             boost::json::object{{"session_id", id.to_string()}});
    });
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
    events_.emit_output(frame->session_id.to_string(), frame->seq, std::move(text));
}

void FrameReader::on_pong(std::uint64_t now_ms) {
    record_pong(ctx_.state, events_, now_ms);
}

// ---- the reader task

asio::awaitable<bool> run_reader(TaskEnv env, StreamPtr stream_ptr,
                                 std::shared_ptr<PrioritySink> sink, std::uint64_t generation,
                                 std::optional<util::OneshotReceiver<bool>> start) {
    using namespace asio::experimental::awaitable_operators;
    co_await asio::this_coro::throw_if_cancelled(false); // an abort ends it with false
    if (start) {
        // Nothing is read before the connection is installed.
        auto go = co_await start->receive();
        if (co_await cancelled() || !go || !*go)
            co_return false;
    }
    auto ex = co_await asio::this_coro::executor;
    auto& state = *env.state;
    // Shared with a read that runs on its own while the page is behind.
    std::shared_ptr<MessageStream> stream(std::move(stream_ptr));
    FrameReader reader(state, *env.events, *env.host, generation);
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
    auto pong = [&] { state.while_current(generation, [&] { reader.on_pong(env.now()); }); };
    // Pongs taken underneath by the socket; the observer goes before the reader does, since
    // the socket may outlive it (the writer still closes it).
    stream->observe_pongs(pong);
    // A read still running in the background is cancelled when the reader ends.
    auto reads = std::make_shared<ReadSlot>(ex);
    // The signal outlives the reader: the read's completion handler keeps it.
    auto stop_read = std::make_shared<asio::cancellation_signal>();
    bool read_running = false;
    struct Cleanup {
        MessageStream& s;
        asio::cancellation_signal& stop;
        bool& running;
        ~Cleanup() {
            s.observe_pongs({});
            if (running)
                stop.emit(asio::cancellation_type::terminal);
        }
    } cleanup{*stream, *stop_read, read_running};
    auto start_read = [&] {
        read_running = true;
        asio::co_spawn(
            ex, read_into(stream, reads),
            asio::bind_cancellation_slot(stop_read->slot(), [stop_read](std::exception_ptr) {}));
    };

    ReadyGate gate(ex);
    asio::steady_timer page_timer(ex);
    std::deque<WsMessage> held; // read while the page was behind, not yet handed on
    std::size_t held_bytes = 0;
    std::optional<boost::json::object> ending;
    bool superseded = false;

    // One message read from the socket. Control frames are handled at once; text and binary
    // messages are handed on, or held while the page is behind. False once reading is over.
    auto take = [&](std::optional<util::Result<WsMessage>>& item) {
        if (!item) {
            // The socket ended without a close frame: the user interface hears of it like of
            // any other end.
            spdlog::warn("ws reader: connection lost: connection ended without a close frame");
            ending = disconnect_payload("socket_error",
                                        "connection lost: connection ended without a close frame");
            return false;
        }
        if (!*item) {
            const std::string e = item->error().message();
            spdlog::warn("ws reader: connection lost: {}", e);
            ending = disconnect_payload("socket_error", "connection lost: " + e);
            return false;
        }
        WsMessage& m = item->value();
        switch (m.kind) {
        case WsMessage::Kind::ping:
        case WsMessage::Kind::pong:
        case WsMessage::Kind::frame:
            held.push_front(std::move(m)); // answered right away, ahead of held messages
            return true;
        case WsMessage::Kind::close:
            spdlog::info("ws reader: connection closed cleanly");
            ending = disconnect_payload("server_close", "connection closed");
            return false;
        case WsMessage::Kind::text:
        case WsMessage::Kind::binary:
            held_bytes += m.data.size();
            held.push_back(std::move(m));
            return true;
        }
        return true;
    };
    // Answers the control frames at the front of `held`.
    auto control = [&]() -> asio::awaitable<void> {
        while (!held.empty() && held.front().kind != WsMessage::Kind::text &&
               held.front().kind != WsMessage::Kind::binary) {
            WsMessage m = std::move(held.front());
            held.pop_front();
            if (m.kind == WsMessage::Kind::ping) {
                auto answer = WsMessage::pong(std::move(m.data));
                if (auto r = co_await sink->send_priority(std::move(answer)); !r)
                    spdlog::debug("ws reader: failed to send pong reply error={}",
                                  r.error().message());
            } else if (m.kind == WsMessage::Kind::pong) {
                pong();
            }
        }
    };

    for (bool reading = true; reading && !superseded;) {
        if (!gate.ready_now(*env.events)) {
            // The page is behind. Until it has room again, or at most `page_wait`, messages
            // are read and held (up to `held_limit` bytes), so pings are answered and pongs
            // seen; then what waits for the page is dropped and the page resynchronises.
            spdlog::debug("ws reader: waiting for the page");
            page_timer.expires_after(env.page_wait);
            for (bool waiting = true; waiting;) {
                if (!read_running && reading && held_bytes < env.held_limit)
                    start_read();
                if (read_running) {
                    auto next = co_await (gate.ring() || page_timer.async_wait(use_tuple) ||
                                          reads->ring());
                    if (co_await cancelled())
                        co_return false;
                    // Whichever woke the wait, a read may have ended and room may have come.
                    if (auto r = reads->take()) {
                        read_running = false;
                        if (r->thrown)
                            std::rethrow_exception(r->thrown);
                        reading = take(r->item);
                        co_await control();
                    }
                    if (next.index() == 1) {
                        waiting = false;
                        drop_for_page(env, generation);
                    } else {
                        waiting = !gate.ready_now(*env.events);
                    }
                } else {
                    auto next = co_await (gate.ring() || page_timer.async_wait(use_tuple));
                    if (co_await cancelled())
                        co_return false;
                    if (next.index() == 0) {
                        waiting = !gate.ready_now(*env.events);
                    } else {
                        drop_for_page(env, generation);
                        waiting = false;
                    }
                }
            }
        }
        // What was held goes on in arrival order.
        while (!held.empty() && !superseded) {
            WsMessage m = std::move(held.front());
            held.pop_front();
            held_bytes -= m.data.size();
            superseded = !co_await deliver(reader, env, generation, m);
            if (co_await cancelled())
                co_return false;
        }
        if (!reading || superseded)
            break;

        std::optional<util::Result<WsMessage>> item;
        if (read_running) {
            // The read started while waiting ends first.
            auto r = reads->take();
            while (!r) {
                auto [ec] = co_await reads->ring();
                if (co_await cancelled() || ec)
                    co_return false;
                r = reads->take();
            }
            read_running = false;
            if (r->thrown)
                std::rethrow_exception(r->thrown);
            item = std::move(r->item);
        } else {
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
        }
        reading = take(item);
        co_await control();
    }
    if (superseded) {
        spdlog::info("ws reader: superseded connection drained - suppressing disconnect");
        co_return true;
    }
    // The end is reported only while this connection is the installed one, in the same step
    // that takes it out of the slot.
    const bool current = state.while_current(generation, [&] {
        state.clear_connection_if_current(generation);
        // No reply comes over a connection that ended: the commands waiting for one (a new
        // session, a project change, a kill) fail now, not at their deadline.
        state.offer_error("disconnected", true);
        if (ending)
            env.events->emit("zuvo:disconnected", std::move(*ending));
    });
    if (!current)
        spdlog::info("ws reader: superseded connection drained - suppressing disconnect");
    co_return true;
}

ConnectionTask spawn_reader(asio::any_io_executor ex, TaskEnv env, StreamPtr stream,
                            std::shared_ptr<PrioritySink> sink, std::uint64_t generation,
                            std::optional<util::OneshotReceiver<bool>> start) {
    return ConnectionTask::spawn(ex, run_reader(std::move(env), std::move(stream), std::move(sink),
                                                generation, std::move(start)));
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
