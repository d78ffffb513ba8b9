// TCP options of daemon connections.
#include <zuvo/ws/socket_options.hpp>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zuvo::ws {

void set_socket_options(int fd, const SocketOptions& o) {
    // errno is read here, so nothing may run between the failed setsockopt and this call. A
    // failure is only reported; the remaining options are still tried.
    auto failed = [&](std::string_view name, int rc) {
        if (rc != 0 && o.on_option_failure)
            o.on_option_failure(name, std::error_code(errno, std::generic_category()));
    };
    const int on = 1;
    if (o.no_delay)
        failed("TCP_NODELAY", ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    // Notices a dead peer: idle 30 s, then a probe every 10 s, 3 probes.
    const int idle = 30, interval = 10, count = 3;
    int rc = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Stops at the first failure, so that rc and errno belong to the same call and one
    // "keep-alive" report covers all four. With these values a silent peer is given up after about
    // 30 + 3 * 10 = 60 s.
    if (rc == 0)
        rc = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    if (rc == 0)
        rc = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    if (rc == 0)
        rc = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    failed("keep-alive", rc);
    if (o.user_timeout) {
        const unsigned ms = static_cast<unsigned>(o.user_timeout->count());
        failed("TCP_USER_TIMEOUT", ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms));
    }
}

} // namespace zuvo::ws
