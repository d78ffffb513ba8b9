// End-to-end encryption of the peer stream: the key agreement, the records over an in-memory
// duplex, and through the test relay, which must see only ciphertext and whose tampering must
// end the stream.
#include "support/relay.hpp"
#include "support/run.hpp"
#include "support/support.hpp"

#include <zuvo/tunnel/secure.hpp>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

namespace zuvo::tunnel {
namespace secure_test {

using namespace std::chrono_literals;
using test::run;

// Reads until the end of the stream or an error; the bytes and the error text, if any.
asio::awaitable<std::pair<std::string, std::string>> read_all(RecvStream& r,
                                                              std::size_t chunk = 4096) {
    std::string got;
    std::vector<char> buf(chunk);
    for (;;) {
        auto n = co_await r.read_some(buf);
        if (!n)
            co_return std::pair{got, n.error().text};
        if (*n == 0)
            co_return std::pair{got, std::string()};
        got.append(buf.data(), *n);
    }
}

asio::awaitable<void> write_all(SendStream& s, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = co_await s.write_some(bytes);
        if (!n || *n == 0) {
            ADD_FAILURE() << "write failed";
            co_return;
        }
        bytes.remove_prefix(*n);
    }
}

TEST(KeyAgreement, BothSidesDeriveTheSameKeysFromTheSameTranscriptOnly) {
    auto a = secure::KeyShare::generate().value();
    auto b = secure::KeyShare::generate().value();
    auto ka = a.agree(b.share(), "transcript").value();
    auto kb = b.agree(a.share(), "transcript").value();
    EXPECT_EQ(ka.dialer_to_listener, kb.dialer_to_listener);
    EXPECT_EQ(ka.listener_to_dialer, kb.listener_to_dialer);
    EXPECT_NE(ka.dialer_to_listener, ka.listener_to_dialer);
    auto other = a.agree(b.share(), "another transcript").value();
    EXPECT_NE(other.dialer_to_listener, ka.dialer_to_listener);
    // A share of low order gives the all-zero secret and is refused.
    const secure::Share zero{};
    EXPECT_FALSE(a.agree(zero, "transcript"));
}

// What one side seals for the other: larger than a record, with a clean end; the same bytes
// without their end record are a stream cut short, not a clean end.
TEST(SealedStream, CarriesBytesInRecordsAndRefusesACutShortStream) {
    secure::Key k1{}, k2{};
    k1.fill(1);
    k2.fill(2);
    run([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        std::string payload(40000, 0);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(i * 7);

        // The wire bytes of a sealed send: payload, then finish.
        auto [a, b] = memory_duplex(ex, 1 << 20);
        auto sealed = secure::seal(BiStream{std::move(a.recv), std::move(a.send)}, k1, k2);
        co_await write_all(*sealed.send, payload);
        EXPECT_TRUE(co_await sealed.send->finish());
        auto [wire, wire_error] = co_await read_all(*b.recv);
        EXPECT_EQ(wire_error, "");
        EXPECT_EQ(wire.find(payload.substr(0, 64)), std::string::npos);
        const auto records = (payload.size() + secure::max_record_plaintext - 1) /
                             secure::max_record_plaintext;
        const auto overhead = secure::record_header_size + secure::record_tag_size;
        EXPECT_EQ(wire.size(), payload.size() + (records + 1) * overhead);

        // Read in parts smaller than a record, and in reads that take several records.
        struct Case {
            std::size_t cut; // bytes left off the end
            std::string extra; // bytes after the end
            std::string error;
        };
        const std::vector<Case> cases = {{0, "", ""},
                                         {0, "trailing bytes", ""},
                                         {overhead, "", "the tunnel stream was cut short"},
                                         {overhead + 1, "", "the tunnel stream was cut short"}};
        for (const std::size_t chunk : {std::size_t{4096}, std::size_t{100000}}) {
            for (const auto& c : cases) {
                auto [c1, c2] = memory_duplex(ex, 1 << 20);
                auto opened =
                    secure::seal(BiStream{std::move(c2.recv), std::move(c2.send)}, k2, k1);
                const auto sent = wire.substr(0, wire.size() - c.cut) + c.extra;
                co_await write_all(*c1.send, sent);
                EXPECT_TRUE(co_await c1.send->finish());
                auto [got, error] = co_await read_all(*opened.recv, chunk);
                EXPECT_EQ(error, c.error) << "cut " << c.cut << " chunk " << chunk;
                if (c.cut <= overhead) {
                    EXPECT_EQ(got, payload) << "cut " << c.cut << " chunk " << chunk;
                }
            }
        }
    });
}

class SecureRelayTest : public ::testing::Test {
protected:
    zuvo::test::TempDir tmp;
    std::string ca = zuvo::test::make_test_ca(tmp.path());

    std::shared_ptr<PeerEndpoint> bind(const test::Relay& relay, bool accept) {
        RelayTransportOptions o;
        o.trust_pem = ca;
        o.handshake_deadline = 5s;
        auto t = relay_transport(o);
        return bind_endpoint(*t, generate_secret(), relay.url(), accept).value();
    }

    // Dials `listener` and runs `body` with the dialer's and the listener's stream.
    void connected(const test::Relay& relay,
                   std::function<asio::awaitable<void>(BiStream&, BiStream&)> body) {
        auto listener = bind(relay, true);
        auto dialer = bind(relay, false);
        run([&]() -> asio::awaitable<void> {
            std::optional<IncomingConnection> in;
            auto accept = [&]() -> asio::awaitable<void> {
                auto r = co_await listener->accept();
                if (r)
                    in = std::move(*r);
            };
            asio::co_spawn(co_await asio::this_coro::executor, accept(), asio::detached);
            auto addr = endpoint_addr(listener->id().to_string(), std::nullopt).value();
            auto conn = co_await dialer->connect(addr, tunnel_alpn);
            CO_ASSERT_TRUE(conn);
            auto bi = co_await (*conn)->open_bi();
            CO_ASSERT_TRUE(bi);
            // The listener's side is ready once the dialer verified its proof.
            for (int i = 0; i < 100 && !in; ++i) {
                asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
                co_await t.async_wait(asio::use_awaitable);
            }
            CO_ASSERT_TRUE(in);
            co_await body(*bi, in->stream);
        });
    }
};

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A known plaintext crosses the relay both ways; the relay's copy of the traffic holds
// neither it nor any sizeable piece of it.
TEST_F(SecureRelayTest, RelayCopiesOnlyCiphertext) {
    const auto tap = tmp.path() / "tap.bin";
    test::Relay relay(tmp.path(), {"--tap", tap.string()});
    const std::string secret = "token=s3cret-daemon-token;the quick brown fox";
    connected(relay, [&](BiStream& dialer, BiStream& listener) -> asio::awaitable<void> {
        co_await write_all(*dialer.send, secret);
        EXPECT_TRUE(co_await dialer.send->finish());
        auto [heard, e1] = co_await read_all(*listener.recv);
        EXPECT_EQ(heard, secret);
        EXPECT_EQ(e1, "");
        co_await write_all(*listener.send, secret);
        EXPECT_TRUE(co_await listener.send->finish());
        auto [back, e2] = co_await read_all(*dialer.recv);
        EXPECT_EQ(back, secret);
        EXPECT_EQ(e2, "");
    });
    const auto copied = read_file(tap);
    // Hellos (64 + 96 bytes) and, each way, one data record and one end record.
    const auto overhead = secure::record_header_size + secure::record_tag_size;
    EXPECT_EQ(copied.size(), 64 + 96 + 2 * (secret.size() + 2 * overhead));
    for (std::size_t at = 0; at + 8 <= secret.size(); at += 8)
        EXPECT_EQ(copied.find(secret.substr(at, 8)), std::string::npos) << secret.substr(at, 8);
}

// A relay that changes one byte of the dialer's traffic (after the 64-byte hello) ends the
// listener's stream with an error instead of handing over altered bytes.
TEST_F(SecureRelayTest, TamperedByteEndsTheStream) {
    const std::string data(100, 'd');
    struct Case {
        int offset;
        std::string error;
    };
    const std::vector<Case> cases = {
        {64, "invalid tunnel record"},                     // the record type
        {64 + 3 + 10, "a tunnel record failed authentication"},  // the ciphertext
        {64 + 3 + 100 + 5, "a tunnel record failed authentication"}, // the tag
    };
    for (const auto& c : cases) {
        test::Relay relay(tmp.path(), {"--flip", std::to_string(c.offset)});
        connected(relay, [&](BiStream& dialer, BiStream& listener) -> asio::awaitable<void> {
            co_await write_all(*dialer.send, data);
            EXPECT_TRUE(co_await dialer.send->finish());
            auto [heard, error] = co_await read_all(*listener.recv);
            EXPECT_EQ(heard, "") << "offset " << c.offset;
            EXPECT_EQ(error, c.error) << "offset " << c.offset;
            // The stream stays ended with its error.
            std::array<char, 16> more{};
            auto again = co_await listener.recv->read_some(more);
            EXPECT_FALSE(again);
        });
    }
}

} // namespace
} // namespace zuvo::tunnel
