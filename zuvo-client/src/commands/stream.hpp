// Streaming a session's live output to the terminal until it completes or the connection ends.
#pragma once

#include "connection/connect.hpp"

#include <zuvo/protocol/uuid.hpp>

#include <boost/asio/awaitable.hpp>

#include <ostream>

namespace zuvo::client {

// Writes the output of `session` to `out` byte for byte and reports everything else on `err`.
// Returns the exit status: 0 after the session completed or the daemon closed the connection,
// 1 after a daemon error, a stream error or a connection that ended without a close frame.
boost::asio::awaitable<int> stream_output(connect::Connection& connection,
                                          const protocol::Uuid& session, std::ostream& out,
                                          std::ostream& err);

} // namespace zuvo::client
