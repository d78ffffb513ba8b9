// The send queues of the live connection: a priority queue (keep-alive pings, pongs,
// keystrokes, resizes) and a normal queue (everything else), both bounded, drained by one writer
// task that is the only code writing to the connection.
#pragma once

#include "ws/message.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/async.hpp>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace zuvo::app::ws {

struct QueueLimits {
    std::size_t priority = 64;
    std::size_t normal = 256;
    // How long a sender waits on a full normal queue before it gives up; none: no limit.
    std::optional<std::chrono::steady_clock::duration> normal_wait = std::chrono::seconds(60);
};

class PrioritySink {
public:
    using WriterTask = util::BackgroundTask<bool>;

    // Takes the sink, starts the writer task on `ex` and returns the shared queues with the
    // writer's handle (abort it to stop the writer; its queued messages are lost).
    static std::pair<std::shared_ptr<PrioritySink>, WriterTask>
    spawn(asio::any_io_executor ex, SinkPtr sink, QueueLimits limits = {});

    ~PrioritySink(); // the last reference: the writer ends once the priority queue is empty

    // Queues one message, waiting while the queue is full. Error "ws writer task gone" when the
    // writer has ended; on the normal queue also "ws send queue full: …" after the limit.
    asio::awaitable<util::Result<void>> send_priority(WsMessage m);
    asio::awaitable<util::Result<void>> send_normal(WsMessage m);

    struct Shared;

private:
    explicit PrioritySink(std::shared_ptr<Shared> s, QueueLimits limits)
        : shared_(std::move(s)), limits_(limits) {}
    std::shared_ptr<Shared> shared_;
    QueueLimits limits_;
};

// Writes `m` as compact JSON text and queues it on the normal (or priority) queue.
asio::awaitable<util::Result<void>> send_client_msg(PrioritySink& sink,
                                                    const protocol::ClientMessage& m);
asio::awaitable<util::Result<void>> send_client_msg_priority(PrioritySink& sink,
                                                             const protocol::ClientMessage& m);

} // namespace zuvo::app::ws
