// Requests and server messages on a connection that no writer or reader task owns yet: the
// handshake, the redirect-following attempt and side channels use these.
#pragma once

#include "ws/message.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>

#include <chrono>

namespace zuvo::app::ws {

// Writes `m` as one text message: ready, send, flush. A failure has the context
// "websocket send error". No time limit of its own.
asio::awaitable<util::Result<void>> send_msg_raw(MessageSink& sink,
                                                 const protocol::ClientMessage& m);

// The next server message; none when the connection closed or ended. Binary, ping, pong and
// raw frames are passed over. Errors: "invalid server message" over the parse error, or
// "websocket error: {}". No time limit of its own.
asio::awaitable<util::Result<std::optional<protocol::ServerMessage>>>
recv_server_msg_raw(MessageStream& stream);

// How long a side-channel exchange may go without any message arriving.
inline constexpr std::chrono::seconds side_channel_idle{30};

// The reply to a request on a side channel: like `recv_server_msg_raw`, but the unsolicited
// pushes (session_list, cluster_status, cluster_config, cluster_action_ack) are skipped. The
// wait ends after `idle` without any message arriving (each arriving message, skipped ones
// included, starts the wait anew, so a long reply that is still coming is not cut off), with
// "no message from the daemon for {} s; gave up waiting for its reply".
asio::awaitable<util::Result<std::optional<protocol::ServerMessage>>>
recv_response(MessageStream& stream, std::chrono::steady_clock::duration idle = side_channel_idle);

// Whether the message is one of the pushes that `recv_response` skips.
bool is_unsolicited_push(const protocol::ServerMessage& m);

// `now + d`, held at the clock's end instead of overflowing.
std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::chrono::steady_clock::duration d);

} // namespace zuvo::app::ws
