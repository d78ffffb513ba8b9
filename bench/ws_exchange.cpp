// The second anchor of `zuvo ls` in the whole-process benchmark: the least a client can do for
// one request, and so what the daemon's three replies cost. It opens a TCP connection, makes the
// WebSocket upgrade, sends the auth request and waits for its answer, sends `list_sessions` and
// waits for the list, then exits. No checking beyond what it needs to find the frames.
// Usage: ws_exchange PORT AUTH_JSON
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ws_exchange: %s: %s\n", what, errno ? std::strerror(errno) : "closed");
    std::exit(1);
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            fail("send");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void read_exact(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0)
            fail("recv");
        out += n;
        size -= static_cast<std::size_t>(n);
    }
}

// One masked text frame, as a client must send it (a zero mask keeps the payload as it is).
void send_text(int fd, std::string_view text) {
    std::string frame;
    frame += '\x81';
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(text.size() >> 8);
        frame += static_cast<char>(text.size() & 0xff);
    }
    frame.append(4, '\0');
    frame += text;
    send_all(fd, frame);
}

// Reads one whole unmasked frame from the server and drops it.
void skip_frame(int fd) {
    unsigned char head[2];
    read_exact(fd, reinterpret_cast<char*>(head), 2);
    std::uint64_t size = head[1] & 0x7f;
    if (size >= 126) {
        unsigned char ext[8];
        const std::size_t n = size == 126 ? 2 : 8;
        read_exact(fd, reinterpret_cast<char*>(ext), n);
        size = 0;
        for (std::size_t i = 0; i < n; ++i)
            size = size << 8 | ext[i];
    }
    std::string payload(size, '\0');
    read_exact(fd, payload.data(), payload.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: ws_exchange PORT AUTH_JSON\n", stderr);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fail("connect");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    send_all(fd, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::string(argv[1]) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
    // The upgrade answer ends with an empty line; the server sends nothing after it unasked.
    std::string answer;
    while (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
        char c;
        read_exact(fd, &c, 1);
        answer += c;
    }
    if (answer.compare(0, 12, "HTTP/1.1 101") != 0)
        fail("upgrade refused");
    send_text(fd, argv[2]);
    skip_frame(fd);
    send_text(fd, R"({"type":"list_sessions"})");
    skip_frame(fd);
    ::close(fd);
    return 0;
}
