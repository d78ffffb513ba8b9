// The TCP options of a daemon connection's socket, set the same way on every path that carries
// one (a direct WebSocket, the relay of the peer tunnel).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace zuvo::ws {

// Socket options beyond keep-alive (idle 30 s, then a probe every 10 s, 3 probes).
struct SocketOptions {
    bool no_delay = false;
    std::optional<std::chrono::milliseconds> user_timeout; // TCP_USER_TIMEOUT
    // Told about a socket option that could not be set; the socket is used unchanged.
    std::function<void(std::string_view option, std::error_code)> on_option_failure;
};

// Sets keep-alive and `o` on the connected TCP socket `fd`.
void set_socket_options(int fd, const SocketOptions& o);

} // namespace zuvo::ws
