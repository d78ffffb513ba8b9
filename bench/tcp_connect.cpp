// The anchor of the whole-process benchmark of one-request commands: a process that only
// opens a TCP connection to a loopback port and exits. Usage: tcp_connect PORT [HOST]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

// Checks the port and host text first, then fills one address buffer for the chosen family and
// makes a single blocking connect, sending no data. Exit status 2 means bad arguments, 1 a failed
// socket or connect, 0 a connection made.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: tcp_connect PORT [127.0.0.1|::1]\n", stderr);
        return 2;
    }
    const std::string_view port_text = argv[1];
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first non-digit without an error, so "80x" is caught only by the end
    // check. 65536 parses but is refused here, which keeps the later 16-bit casts lossless.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 ||
        port > 65535) {
        std::fprintf(stderr, "tcp_connect: bad port \"%s\"\n", argv[1]);
        return 2;
    }
    const std::string_view host = argc == 3 ? argv[2] : "127.0.0.1";

    // Large enough and aligned for either family; zeroing leaves the IPv6 flow and scope fields at
    // 0.
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = AF_INET;
    // Hosts are matched as exact text, so no name lookup runs and "localhost" is refused.
    if (host == "127.0.0.1") {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    } else if (host == "::1") {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        a->sin6_addr = in6addr_loopback;
        len = sizeof(sockaddr_in6);
        family = AF_INET6;
    } else {
        std::fputs("tcp_connect: the host must be 127.0.0.1 or ::1\n", stderr);
        return 2;
    }

    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // When socket fails, connect is skipped, so errno still describes the call that failed.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        std::fprintf(stderr, "tcp_connect: %s\n", std::strerror(errno));
        return 1;
    }
    ::close(fd);
    return 0;
}
