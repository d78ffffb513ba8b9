// Every way a host may be typed (a name, IPv4, a bare IPv6 address, one in brackets as copied
// from a URL) dials the same address and names it in a well-formed Host header and URL.
#include <zuvo/ws/stream.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <thread>

namespace zuvo::ws {
namespace host_forms_test {

using namespace std::chrono_literals;
namespace ip = asio::ip;

// The request head of the first connection to `listen_on`, read while `host` is opened.
std::string upgrade_request_for(const std::string& host, const std::string& listen_on,
                                std::uint16_t& port) {
    asio::io_context server_io;
    ip::tcp::acceptor acceptor(server_io, {ip::make_address(listen_on), 0});
    port = acceptor.local_endpoint().port();
    std::string head;
    std::thread server([&] {
        ip::tcp::socket s(server_io);
        boost::system::error_code ec;
        acceptor.accept(s, ec);
        if (ec)
            return;
        asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", ec);
        // Closing unanswered ends the client's open.
    });
    asio::io_context io;
    Options o;
    o.open_deadline = 5s;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { (void)co_await open(host, port, false, o); },
        [](std::exception_ptr e) {
            if (e)
                std::rethrow_exception(e);
        });
    io.run();
    {
        // Ends an accept still waiting when the client dialled elsewhere.
        ip::tcp::socket unblock(io);
        boost::system::error_code ec;
        unblock.connect({ip::make_address(listen_on), port}, ec);
    }
    server.join();
    return head;
}

TEST(HostForms, EachTypedFormDialsItsAddressAndNamesItWellFormed) {
    const struct {
        const char* typed;
        const char* listen_on;
        const char* shown; // the host as the Host header and the URL give it
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"localhost", "127.0.0.1", "localhost"},
        {"::1", "::1", "[::1]"},
        {"[::1]", "::1", "[::1]"},
        {"0:0:0:0:0:0:0:1", "::1", "[0:0:0:0:0:0:0:1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::uint16_t port = 0;
        const std::string head = upgrade_request_for(c.typed, c.listen_on, port);
        ASSERT_TRUE(head.starts_with("GET /ws HTTP/1.1\r\n")) << "never reached: " << head;
        const std::string host_line =
            "\r\nHost: " + std::string(c.shown) + ":" + std::to_string(port) + "\r\n";
        EXPECT_NE(head.find(host_line), std::string::npos) << head;
        EXPECT_EQ(url(false, c.typed, 9178), "ws://" + std::string(c.shown) + ":9178/ws");
        EXPECT_EQ(url(true, c.typed, 1), "wss://" + std::string(c.shown) + ":1/ws");
    }
}

} // namespace host_forms_test
} // namespace zuvo::ws
