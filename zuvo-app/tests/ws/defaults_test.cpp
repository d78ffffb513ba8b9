// The deadlines and socket settings a connection gets when nothing overrides them. The other
// tests shorten every deadline, so these read the values the program itself runs with.
#include "commands/connection_commands.hpp"
#include "commands/dispatcher.hpp"
#include "ws/client.hpp"
#include "ws/raw.hpp"

#include "support.hpp"
#include "ws/support/daemon.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace zuvo::app::ws {
namespace defaults_test {

using namespace std::chrono_literals;
using namespace testing;

TEST(ConnectionDefaults, OpeningAuthAndSideChannelDeadlines) {
    // What a command's connection runs with when the app gives no options of its own.
    const commands::ConnectionOptions& program = commands::options_of(commands::CommandContext{});
    const Timings& t = program.env.timings;
    EXPECT_EQ(t.open, 8s);
    EXPECT_EQ(t.auth_send, 8s);
    EXPECT_EQ(t.auth_reply, 8s);
    EXPECT_EQ(program.race.stagger, 300ms);
    EXPECT_EQ(program.race.address_head_start, 500ms);
    EXPECT_EQ(program.race.deferred, 8s);
    EXPECT_EQ(program.race.deadline, 45s);
    EXPECT_EQ(side_channel_idle, 30s);

    zuvo::ws::Options o;
    configure_client_socket(o);
    EXPECT_EQ(o.max_message_size, std::optional<std::uint64_t>(268'435'456));
    EXPECT_EQ(o.write_buffer_bytes, std::optional<std::size_t>(131'072));
    EXPECT_TRUE(o.socket.no_delay);
    EXPECT_EQ(o.socket.user_timeout, std::optional<std::chrono::milliseconds>(60'000ms));
}

int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0) << name;
    return value;
}

// The descriptor of this process's TCP socket connected to 127.0.0.1:`port`, or -1.
int socket_to(std::uint16_t port) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(e.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
            peer.sin_family != AF_INET)
            continue;
        if (ntohs(peer.sin_port) == port && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK)
            return fd;
    }
    return -1;
}

using ConnectionDefaultsE2e = DaemonTest;

// A dead peer ends the connection after about a minute: keep-alive probes and the limit on
// unacknowledged data are in force on the socket a connection is really opened with.
TEST_F(ConnectionDefaultsE2e, OpenedSocketCarriesKeepAliveAndUserTimeout) {
    auto d = daemon(R"({"rules": [], "default": []})");
    auto opened = run(open_ws(env, "127.0.0.1", d->port(), false));
    ASSERT_TRUE(opened) << opened.error().message();
    const int fd = socket_to(d->port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 60'000);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
}

} // namespace
} // namespace zuvo::app::ws
