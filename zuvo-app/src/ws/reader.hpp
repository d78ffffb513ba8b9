// The reader of the live connection: the one place where what the daemon sends enters the app.
// Server messages go to the event dispatcher in arrival order, terminal output frames become
// "zuvo:output" events (decoded per session, a character split across frames carried over),
// pings are answered and pongs recorded; when the connection ends the reader clears it from
// the state, unless a newer one took its place, and tells the user interface.
#pragma once

#include "local/host.hpp"
#include "state/state.hpp"
#include "ws/event_sink.hpp"
#include "ws/events.hpp"
#include "ws/message.hpp"
#include "ws/output_decoder.hpp"
#include "ws/priority_sink.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/util/async.hpp>
#include <zuvo/util/oneshot.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace zuvo::app::ws {

// A task of the live connection (reader, keep-alive, writer); true when it ended by itself,
// false when it was aborted.
using ConnectionTask = util::BackgroundTask<bool>;

// What the reader and keep-alive tasks share with the rest of the app.
struct TaskEnv {
    std::shared_ptr<AppState> state;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<const Host> host;
    // Wall-clock milliseconds since the UNIX epoch (0 before it); none: the system clock.
    std::function<std::uint64_t()> now_ms;
    // Dispatches that write files (the profile merge of a cluster status, artifact chunks) run
    // on the blocking pool; false runs every dispatch on the reader itself.
    bool blocking_file_work = true;
    // How long the reader waits for the page to take events before it drops what waits for
    // it, and how many bytes of messages it holds meanwhile (beyond that it reads no further).
    std::chrono::steady_clock::duration page_wait = std::chrono::seconds(10);
    std::size_t held_limit = 4u << 20;

    std::uint64_t now() const;
};

// The system clock in milliseconds since the UNIX epoch; 0 when it reads an earlier time.
std::uint64_t wall_clock_ms();

// The reader's work on single frames, without I/O.
class FrameReader {
public:
    FrameReader(AppState& state, EventSink& events, const Host& host, std::uint64_t generation);

    // The dispatch context (its `answer` and `spawn_blocking` are set by the task).
    EventContext& context() { return ctx_; }

    // Reads a text frame as a server message; none (logged) when it is not one.
    std::optional<protocol::ServerMessage> parse_text(std::string_view text);
    // Whether dispatching `m` writes files.
    static bool writes_files(const protocol::ServerMessage& m);
    // Dispatches one message; a restarted or ended session stream also restarts its decoding.
    void dispatch(protocol::ServerMessage m);
    // A binary frame: terminal output becomes "zuvo:output" {data, seq, session_id}; anything
    // else is logged and dropped.
    void on_binary(std::string_view bytes);
    // A pong arrived at `now_ms`.
    void on_pong(std::uint64_t now_ms);

private:
    EventSink& events_;
    EventContext ctx_;
    OutputDecoder decoder_;
};

// Reads `stream` until it ends. At its end the connection of `generation` is taken out of the
// slot (when it is still there) and "zuvo:disconnected" {category, reason} is emitted; an
// aborted reader touches neither. Nothing reaches the page while another connection is
// installed: a superseded reader stops. With `start`, nothing is read before `start` gives
// true (the connection is installed). True when it ended by itself.
//
// While the page is behind (the event sink has no room), messages are still read and held, up
// to `held_limit` bytes, so pings are answered and pongs seen. After `page_wait` without room,
// the events that wait for the page are dropped, the attached sessions' terminals are told to
// resynchronise ("zuvo:resync-required" {session_id}), and reading goes on.
asio::awaitable<bool> run_reader(TaskEnv env, StreamPtr stream, std::shared_ptr<PrioritySink> sink,
                                 std::uint64_t generation,
                                 std::optional<util::OneshotReceiver<bool>> start = {});

// Starts `run_reader` on `ex` (the connection's strand).
ConnectionTask spawn_reader(asio::any_io_executor ex, TaskEnv env, StreamPtr stream,
                            std::shared_ptr<PrioritySink> sink, std::uint64_t generation,
                            std::optional<util::OneshotReceiver<bool>> start = {});

// The keep-alive task: a tick every 15 s on a fixed grid from `start`, judged by `Keepalive`,
// then a Ping on the priority queue; ends when the Ping cannot be queued.
asio::awaitable<bool> run_keepalive(TaskEnv env, std::shared_ptr<PrioritySink> sink,
                                    std::chrono::steady_clock::time_point start);

// Starts `run_keepalive` on `ex`, its grid starting now.
ConnectionTask spawn_ping_task(asio::any_io_executor ex, TaskEnv env,
                               std::shared_ptr<PrioritySink> sink);

} // namespace zuvo::app::ws
