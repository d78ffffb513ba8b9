/* The C anchor of `zuvo ls` in the whole-process benchmark: the same exchange with the daemon
 * in plain C, linked to nothing but the C library, so its time is a process's start and the
 * exchange alone. It connects over TCP, makes the WebSocket upgrade, sends the auth request and
 * reads its answer, sends `list_sessions`, reads one message (the list) and exits.
 * Usage: ws_exchange_c PORT AUTH_JSON */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void fail(const char *what) {
    fprintf(stderr, "ws_exchange_c: %s: %s\n", what, errno ? strerror(errno) : "closed");
    exit(1);
}

static void send_all(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            fail("send");
        bytes += n;
        size -= (size_t)n;
    }
}

static void read_exact(int fd, char *out, size_t size) {
    while (size > 0) {
        ssize_t n = recv(fd, out, size, 0);
        if (n <= 0)
            fail("recv");
        out += n;
        size -= (size_t)n;
    }
}

/* One masked text frame, as a client must send it (a zero mask keeps the payload as it is). */
static void send_text(int fd, const char *text) {
    size_t size = strlen(text), head = 0;
    char *frame = malloc(size + 8);
    if (!frame)
        fail("malloc");
    frame[head++] = (char)0x81;
    if (size < 126) {
        frame[head++] = (char)(0x80 | size);
    } else if (size <= 0xffff) {
        frame[head++] = (char)(0x80 | 126);
        frame[head++] = (char)(size >> 8);
        frame[head++] = (char)(size & 0xff);
    } else {
        errno = EMSGSIZE;
        fail("send_text");
    }
    memset(frame + head, 0, 4);
    memcpy(frame + head + 4, text, size);
    send_all(fd, frame, head + 4 + size);
    free(frame);
}

/* Reads one whole unmasked frame from the server and drops it. */
static void skip_frame(int fd) {
    unsigned char head[2], ext[8];
    unsigned long long size;
    read_exact(fd, (char *)head, 2);
    size = head[1] & 0x7f;
    if (size >= 126) {
        size_t n = size == 126 ? 2 : 8, i;
        read_exact(fd, (char *)ext, n);
        size = 0;
        for (i = 0; i < n; ++i)
            size = size << 8 | ext[i];
    }
    while (size > 0) {
        char buf[4096];
        size_t chunk = size < sizeof buf ? (size_t)size : sizeof buf;
        read_exact(fd, buf, chunk);
        size -= chunk;
    }
}

int main(int argc, char **argv) {
    struct sockaddr_in addr;
    char request[256], answer[1024];
    size_t got = 0;
    int fd, one = 1, len;
    if (argc != 3) {
        fputs("usage: ws_exchange_c PORT AUTH_JSON\n", stderr);
        return 2;
    }
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)atoi(argv[1]));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0)
        fail("connect");
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    len = snprintf(request, sizeof request,
                   "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n",
                   argv[1]);
    send_all(fd, request, (size_t)len);
    /* The upgrade answer ends with an empty line; the server sends nothing after it unasked. */
    while (got < 4 || memcmp(answer + got - 4, "\r\n\r\n", 4) != 0) {
        if (got == sizeof answer)
            fail("upgrade answer too long");
        read_exact(fd, answer + got, 1);
        ++got;
    }
    if (got < 12 || memcmp(answer, "HTTP/1.1 101", 12) != 0)
        fail("upgrade refused");
    send_text(fd, argv[2]);
    skip_frame(fd);
    send_text(fd, "{\"type\":\"list_sessions\"}");
    skip_frame(fd);
    close(fd);
    return 0;
}
