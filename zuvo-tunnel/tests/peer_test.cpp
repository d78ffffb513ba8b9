// The peer path end to end on loopback: our transport through the test relay, with a listener
// standing in for a node's endpoint.
#include "support/relay.hpp"
#include "support/run.hpp"
#include "support/support.hpp"

#include <zuvo/tunnel/endpoint.hpp>
#include <zuvo/tunnel/message_adapter.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zuvo::tunnel {
namespace peer_test {

using namespace std::chrono_literals;
using test::run;

// Each test gets its own directory and test CA. The directory must be declared before the CA,
// whose initializer uses its path.
class PeerTest : public ::testing::Test {
protected:
    zuvo::test::TempDir tmp;
    std::string ca = zuvo::test::make_test_ca(tmp.path());

    std::shared_ptr<PeerTransport> transport(bool trust_test_ca = true) {
        RelayTransportOptions o;
        // Without this the transport does not know the test CA, and the relay's certificate fails
        // verification.
        if (trust_test_ca)
            o.trust_pem = ca;
        o.handshake_deadline = 5s;
        return relay_transport(o);
    }
    // Every call makes a new secret, so each endpoint has its own id. Listeners pass true for
    // accept and dialers false; a relay of nullopt leaves the endpoint with no way to dial unless
    // the address names one.
    std::shared_ptr<PeerEndpoint> bind(std::optional<std::string> relay, bool accept,
                                       bool trust_test_ca = true) {
        auto t = transport(trust_test_ca);
        return bind_endpoint(*t, generate_secret(), relay, accept).value();
    }
};

// An echo listener: accepts one connection and sends every message back, upper-cased for Text,
// until the dialer closes.
asio::awaitable<void> echo_once(std::shared_ptr<PeerEndpoint> listener, std::string* alpn_seen) {
    auto in = co_await listener->accept();
    EXPECT_TRUE(in) << (in ? "" : in.error().joined());
    // The expectation above records a failure but does not leave the coroutine, and the stream
    // must not be touched without a connection.
    if (!in)
        co_return;
    *alpn_seen = in->alpn;
    auto t = MessageTunnel::create(std::move(in->stream.recv), std::move(in->stream.send));
    for (;;) {
        auto m = co_await t.stream.next();
        // No item means the stream ended and an item holding an error means it broke; both stop
        // the echo.
        if (!m || !*m)
            break;
        Message reply = **m;
        // Changing the case proves to the dialer that an answer went through this loop. The cast
        // matters because toupper is undefined for negative char values.
        if (auto* text = std::get_if<message::Text>(&reply))
            for (auto& c : text->text)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Noted before the reply is moved away. The loop ends only after the Close has been sent
        // back, since the dialer waits for it.
        const bool close = std::holds_alternative<message::Close>(reply);
        // Echoing it as well would put a Ping where the dialer expects its next answer.
        if (std::holds_alternative<message::Ping>(reply))
            continue; // the pump answered it
        co_await t.sink.send(std::move(reply));
        if (close)
            break;
    }
}

TEST_F(PeerTest, DialsThroughTheRelayAndCarriesMessagesBothWays) {
    test::Relay relay(tmp.path());
    auto listener = bind(relay.url(), true);
    auto dialer = bind(relay.url(), false);
    std::string alpn_seen;
    run([&]() -> asio::awaitable<void> {
        // The echo must be accepting on the same loop while the dial below is in progress, so it
        // is started first and left detached.
        asio::co_spawn(co_await asio::this_coro::executor, echo_once(listener, &alpn_seen),
                       asio::detached);
        // The address carries only the id; with no relay in it, the dialer uses its own.
        auto addr = endpoint_addr(listener->id().to_string(), std::nullopt).value();
        auto conn = co_await dialer->connect(addr, tunnel_alpn);
        CO_ASSERT_TRUE(conn);
        EXPECT_EQ((*conn)->remote_id(), listener->id());
        auto bi = co_await (*conn)->open_bi();
        CO_ASSERT_TRUE(bi);
        auto again = co_await (*conn)->open_bi();
        EXPECT_FALSE(again); // one stream per connection
        conn->reset();       // the halves keep the connection open
        auto t = MessageTunnel::create(std::move(bi->recv), std::move(bi->send));

        // Each step waits for its answer: the pump's Pong may otherwise overtake the echoes.
        const std::string big(300 * 1024, 'z');
        const std::vector<std::pair<Message, Message>> steps = {
            {message::Text{"hello"}, message::Text{"HELLO"}},
            {message::Binary{big}, message::Binary{big}},
            {message::Ping{"p"}, message::Pong{"p"}},
            {message::Close{}, message::Close{}}};
        for (const auto& [sent, expected] : steps) {
            auto r = co_await t.sink.send(sent);
            EXPECT_TRUE(r);
            auto m = co_await t.stream.next();
            CO_ASSERT_TRUE(m);
            // An error item has no message to compare, so the test reports its text and leaves
            // before the dereference below.
            if (!*m) {
                ADD_FAILURE() << (*m).error().text;
                co_return;
            }
            // Compared as a plain condition, so a mismatch prints the kind's index and not the 300
            // KiB payload.
            EXPECT_TRUE(**m == expected) << "message kind " << (**m).index();
        }
        auto end = co_await t.stream.next();
        EXPECT_FALSE(end);
    });
    EXPECT_EQ(alpn_seen, tunnel_alpn);
}

// A relay that hands the dial to someone without the key: the dial fails at the proof, and
// nothing after the nonce reached the impostor.
TEST_F(PeerTest, RefusesAnEndpointThatCannotProveItsId) {
    // The secret is discarded at once and only the public id is kept, so nobody can prove this id.
    const auto victim = generate_secret().public_key().to_string();
    const auto log = tmp.path() / "impostor.log";
    test::Relay relay(tmp.path(), {"--impostor", victim, log.string()});
    auto dialer = bind(relay.url(), false);
    run([&]() -> asio::awaitable<void> {
        auto addr = endpoint_addr(victim, std::nullopt).value();
        auto conn = co_await dialer->connect(addr, tunnel_alpn);
        CO_ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().message(),
                  "the endpoint did not prove that it holds the key of its id");
    });
    std::ifstream in(log, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    // A missing file would also read as an empty string, so the check below means something only
    // if the log was really created.
    EXPECT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(got.str(), "");
}

// Someone registering an id whose key it does not hold is turned away by the relay, so dials
// for that id are not handed to it.
TEST_F(PeerTest, RelayRefusesAListenerWithoutTheKey) {
    test::Relay relay(tmp.path(), {"--wait-ms", "200"});
    const auto victim = generate_secret().public_key().to_string();
    namespace ssl = asio::ssl;
    using asio::ip::tcp;
    // A hand-written client is used because it has to send a false proof. All its calls block, so
    // the io_context is never run.
    asio::io_context io;
    ssl::context ctx(ssl::context::tls_client);
    ctx.add_certificate_authority(asio::buffer(ca));
    ssl::stream<tcp::socket> s(io, ctx);
    // With peer verification on, the handshake throws unless the relay's certificate leads to the
    // test CA added above.
    s.set_verify_mode(ssl::verify_peer);
    asio::connect(s.lowest_layer(),
                  tcp::resolver(io).resolve("127.0.0.1", std::to_string(relay.port())));
    s.handshake(ssl::stream_base::client);
    asio::write(s, asio::buffer("LISTEN " + victim + "\n"));
    asio::streambuf buf;
    // read_until may take in more than one line; n counts up to and including the newline, and the
    // rest stays in buf for the next call. On an error n is 0, so the result is empty and the
    // comparison fails instead of throwing.
    auto line = [&] {
        boost::system::error_code ec;
        const auto n = asio::read_until(s, buf, '\n', ec);
        std::string l(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
        buf.consume(n);
        return l;
    };
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the rest of the challenge open.
    EXPECT_EQ(line().rfind("CHALLENGE ", 0), 0u);
    // The proof is all zeros and uses neither the challenge nor a key.
    asio::write(s, asio::buffer("PROOF " + std::string(128, '0') + "\n"));
    EXPECT_EQ(line(), "ERR listener proof failed\n");

    // The false listener's socket is still in scope during this dial, so the failure comes from
    // the refused registration and not from this side hanging up.
    auto dialer = bind(relay.url(), false);
    run([&]() -> asio::awaitable<void> {
        auto addr = endpoint_addr(victim, std::nullopt).value();
        auto conn = co_await dialer->connect(addr, tunnel_alpn);
        CO_ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().chain().back(), "endpoint not connected to this relay");
    });
}

TEST_F(PeerTest, ReportsWhyADialFailed) {
    test::Relay relay(tmp.path(), {"--wait-ms", "100"});
    // A well-formed id that no endpoint registers, shared by the blocks below, each of which makes
    // its own dialer.
    const auto nobody = endpoint_addr(generate_secret().public_key().to_string(), std::nullopt);
    run([&]() -> asio::awaitable<void> {
        {
            auto dialer = bind(relay.url(), false);
            auto conn = co_await dialer->connect(nobody.value(), tunnel_alpn);
            CO_ASSERT_FALSE(conn);
            // The chain runs from the outer message to the root cause, so the relay's own words
            // come last.
            EXPECT_EQ(conn.error().chain(),
                      (std::vector<std::string>{"the relay refused the connection",
                                                "endpoint not connected to this relay"}));
        }
        {
            // The relay's certificate is checked: the system store does not know the test CA.
            auto dialer = bind(relay.url(), false, false);
            auto conn = co_await dialer->connect(nobody.value(), tunnel_alpn);
            CO_ASSERT_FALSE(conn);
            // The failure comes before the relay is asked for anything, so the message differs
            // from the refusal above although the id is the same.
            EXPECT_EQ(conn.error().message(), "cannot reach the relay " + relay.url());
        }
        {
            // A relay named in the address replaces the endpoint's own.
            auto dialer = bind(relay.url(), false);
            // The dialer's own relay is running, so an error naming the other address shows that
            // the one in the address was used.
            auto elsewhere = endpoint_addr(nobody->id.to_string(), "https://127.0.0.1:1").value();
            auto conn = co_await dialer->connect(elsewhere, tunnel_alpn);
            CO_ASSERT_FALSE(conn);
            EXPECT_EQ(conn.error().message(), "cannot reach the relay https://127.0.0.1:1");
        }
        {
            auto dialer = bind(std::nullopt, false);
            auto conn = co_await dialer->connect(nobody.value(), tunnel_alpn);
            CO_ASSERT_FALSE(conn);
            EXPECT_EQ(conn.error().message(), "no relay server to reach the endpoint through");
        }
    });
}

// A listener drops a dial for a protocol it does not accept, and still takes the next one.
TEST_F(PeerTest, ListenerRefusesOtherProtocols) {
    test::Relay relay(tmp.path());
    auto listener = bind(relay.url(), true);
    auto dialer = bind(relay.url(), false);
    std::string alpn_seen;
    run([&]() -> asio::awaitable<void> {
        // The echo calls accept only once, so that single call has to outlast the refused dial; if
        // it returned for it, nobody would take the second one.
        asio::co_spawn(co_await asio::this_coro::executor, echo_once(listener, &alpn_seen),
                       asio::detached);
        auto addr = endpoint_addr(listener->id().to_string(), std::nullopt).value();
        auto refused = co_await dialer->connect(addr, "zuvo/other/1");
        CO_ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "endpoint proof failed");
        // This uses peer_alpn where the other tests dial with tunnel_alpn, so the listener is
        // shown to take both.
        auto accepted = co_await dialer->connect(addr, peer_alpn);
        CO_ASSERT_TRUE(accepted);
        auto bi = co_await (*accepted)->open_bi();
        CO_ASSERT_TRUE(bi);
        auto t = MessageTunnel::create(std::move(bi->recv), std::move(bi->send));
        const Message close = message::Close{};
        co_await t.sink.send(close);
        auto m = co_await t.stream.next();
        CO_ASSERT_TRUE(m && *m);
        EXPECT_TRUE(std::holds_alternative<message::Close>(**m));
    });
    // The string is set only from an accepted connection, so it must hold the second protocol and
    // not the refused one.
    EXPECT_EQ(alpn_seen, peer_alpn);
}


// A program that ends while tunnels are open destroys its event loop with the pump's tasks and
// the tasks holding the tunnels still waiting (on strands); nothing may reach them then.
TEST_F(PeerTest, EventLoopDestroyedWhileTunnelsAreOpen) {
    test::Relay relay(tmp.path());
    auto listener = bind(relay.url(), true);
    auto dialer = bind(relay.url(), false);
    // Declared outside the block, because it is checked after the loop is gone. The endpoints are
    // also outside, so the loop is destroyed while they still exist.
    int holding = 0;
    {
        asio::io_context io;
        // It captures nothing and takes what it needs as parameters, which are kept in the
        // coroutine's own frame.
        auto hold = [](BiStream s, int* holding) -> asio::awaitable<void> {
            auto t = MessageTunnel::create(std::move(s.recv), std::move(s.send));
            // Counted after the tunnel exists and before the wait, so a count of 2 means both ends
            // hold an open tunnel.
            ++*holding;
            auto m = co_await t.stream.next(); // nothing arrives
            ADD_FAILURE() << "the tunnel ended before the loop";
        };
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto in = co_await listener->accept();
                // A failed accept or dial is not reported here; it leaves the count below 2, which
                // the final check catches.
                if (in)
                    co_await hold(std::move(in->stream), &holding);
            },
            asio::detached);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto addr = endpoint_addr(listener->id().to_string(), std::nullopt).value();
                auto conn = co_await dialer->connect(addr, tunnel_alpn);
                if (!conn)
                    co_return;
                auto bi = co_await (*conn)->open_bi();
                if (bi)
                    co_await hold(std::move(*bi), &holding);
            },
            asio::detached);
        // The loop runs in short slices so the count can be checked between them, and gives up
        // after ten seconds. It cannot simply run until idle, as both tunnels wait without end.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (holding < 2 && std::chrono::steady_clock::now() < until)
            io.run_for(10ms);
        io.run_for(20ms); // the pumps settle into waiting
    }
    EXPECT_EQ(holding, 2);
}

} // namespace
} // namespace zuvo::tunnel
