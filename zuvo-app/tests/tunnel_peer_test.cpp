// The peer path: connect_peer through the test relay to a listener standing in for a node's
// endpoint, which answers the `auth` exchange and a request the way a daemon does over the
// tunnel's frames.
#include "support/relay.hpp"
#include "support/run.hpp"
#include "support/support.hpp"

#include "ws/raw.hpp"
#include "ws/tunnel_peer.hpp"

#include <zuvo/tunnel/message_adapter.hpp>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace zuvo::app::ws {
namespace tunnel_peer_test {

using namespace std::chrono_literals;
using tunnel::test::run;
namespace message = tunnel::message;

// What the stand-in daemon does with the `auth` request.
enum class Answer { accept, reject, redirect, silent };

struct Daemon {
    std::shared_ptr<tunnel::PeerEndpoint> endpoint;
    Answer answer = Answer::accept;
    std::vector<boost::json::object> received; // every request, in order
};

// Accepts one connection; answers `auth`, then replies to `list_sessions` with an empty list
// and echoes a Close.
asio::awaitable<void> serve_once(Daemon& d) {
    auto in = co_await d.endpoint->accept();
    if (!in)
        co_return;
    auto t = tunnel::MessageTunnel::create(std::move(in->stream.recv), std::move(in->stream.send));
    for (;;) {
        auto m = co_await t.stream.next();
        if (!m || !*m)
            co_return;
        if (std::holds_alternative<message::Close>(**m)) {
            const tunnel::Message bye = message::Close{};
            co_await t.sink.send(bye);
            co_return;
        }
        auto* text = std::get_if<message::Text>(&**m);
        if (!text)
            continue;
        auto req = boost::json::parse(text->text).as_object();
        d.received.push_back(req);
        std::string reply;
        if (req.at("type") == "auth") {
            switch (d.answer) {
            case Answer::accept:
                reply = R"({"type":"auth_result","success":true,"daemon_version":"1.14.2",)"
                        R"("platform":"linux-x64","connection_id":"c-7"})";
                break;
            case Answer::reject:
                reply = R"({"type":"auth_result","success":false,"message":"bad token"})";
                break;
            case Answer::redirect:
                reply = R"({"type":"redirect","leader_address":"10.0.0.7:9178"})";
                break;
            case Answer::silent:
                continue;
            }
        } else if (req.at("type") == "list_sessions") {
            reply = R"({"type":"session_list","sessions":[]})";
        }
        const tunnel::Message out = message::Text{reply};
        co_await t.sink.send(out);
    }
}

class PeerPathTest : public ::testing::Test {
protected:
    zuvo::test::TempDir tmp;
    std::string ca = zuvo::test::make_test_ca(tmp.path());
    tunnel::test::Relay relay{tmp.path()};

    PeerSettings settings() {
        tunnel::RelayTransportOptions o;
        o.trust_pem = ca;
        o.handshake_deadline = 5s;
        PeerSettings s;
        s.transport = tunnel::relay_transport(o);
        s.default_relay_url = relay.url();
        s.step_timeout = 5s;
        return s;
    }
    Daemon daemon(Answer a = Answer::accept) {
        auto t = settings().transport;
        return Daemon{tunnel::bind_endpoint(*t, tunnel::generate_secret(), relay.url(), true).value(),
                      a, {}};
    }
    PeerRequest request(const Daemon& d) {
        return PeerRequest{"s3cret", "  " + d.endpoint->id().to_string() + "\n", "desk",
                           std::nullopt, true};
    }
};

// Through the relay: authenticated with this app's description, then a request and its reply
// over the same stream, then a clean close.
TEST_F(PeerPathTest, AuthenticatesAndExchangesMessagesThroughTheRelay) {
    auto d = daemon();
    PeerEndpointCell cell;
    run([&]() -> asio::awaitable<void> {
        asio::co_spawn(co_await asio::this_coro::executor, serve_once(d), asio::detached);
        auto req = request(d);
        const auto s = settings();
        auto link = co_await connect_peer(std::move(req), s, cell);
        CO_ASSERT_TRUE(link);
        EXPECT_EQ(link->info.daemon_version, "1.14.2");
        EXPECT_EQ(link->info.connection_id, "c-7");
        EXPECT_FALSE(link->info.tls);

        const protocol::ClientMessage list = protocol::request::ListSessions{};
        auto sent = co_await send_msg_raw(*link->sink, list);
        EXPECT_TRUE(sent);
        auto reply = co_await recv_server_msg_raw(*link->stream);
        CO_ASSERT_TRUE(reply && *reply);
        EXPECT_TRUE(protocol::holds_alternative<protocol::msg::SessionList>(**reply));
        // Close goes out; the daemon's answering Close is the stream's last message.
        EXPECT_TRUE(co_await link->sink->close());
        auto bye = co_await link->stream->next();
        CO_ASSERT_TRUE(bye && *bye);
        EXPECT_EQ((*bye)->kind, WsMessage::Kind::close);
        EXPECT_FALSE(co_await link->stream->next());
    });
    ASSERT_EQ(d.received.size(), 2u);
    const auto& auth = d.received[0];
    EXPECT_EQ(auth.at("token"), "s3cret");
    EXPECT_EQ(auth.at("client_name"), "desk");
    EXPECT_EQ(auth.at("prefer_leader"), true);
    EXPECT_EQ(auth.at("client_kind").at("kind"), "app");
    EXPECT_EQ(auth.at("client_kind").at("platform"), "linux-x64");
    EXPECT_EQ(d.received[1].at("type"), "list_sessions");
}

TEST_F(PeerPathTest, ReportsTheDaemonsAnswerAndItsSilence) {
    struct Case {
        Answer answer;
        std::vector<std::string> error;
        std::optional<std::string> redirect;
    };
    const std::vector<Case> cases = {
        {Answer::reject, {"authentication failed: bad token"}, std::nullopt},
        {Answer::redirect, {"redirected to leader at 10.0.0.7:9178"}, "10.0.0.7:9178"},
        {Answer::silent, {"tunnel auth timed out"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = daemon(c.answer);
        auto s = settings();
        s.step_timeout = 500ms;
        PeerEndpointCell cell;
        run([&]() -> asio::awaitable<void> {
            asio::co_spawn(co_await asio::this_coro::executor, serve_once(d), asio::detached);
            auto req = request(d);
            auto link = co_await connect_peer(std::move(req), s, cell);
            CO_ASSERT_FALSE(link);
            EXPECT_EQ(link.error().error.chain(), c.error);
            // A redirect is known by its type, and it did not arrive over TLS.
            EXPECT_EQ(link.error().redirect.has_value(), c.redirect.has_value());
            if (link.error().redirect) {
                EXPECT_EQ(link.error().redirect->leader_address, *c.redirect);
                EXPECT_FALSE(link.error().redirect->over_tls);
            }
        });
    }
}

// A transport whose binds and connects are scripted, to see what connect_peer asks of it.
class ScriptedTransport final : public tunnel::PeerTransport {
public:
    int binds_failing = 0;
    std::vector<tunnel::PublicKey> bound_ids;
    std::vector<std::optional<std::string>> bound_relays;
    std::vector<std::optional<std::string>> dialed_relays;

    class Endpoint final : public tunnel::PeerEndpoint {
    public:
        Endpoint(ScriptedTransport& t, tunnel::PublicKey id, std::optional<tunnel::RelayUrl> r)
            : t_(t), id_(id), relay_(std::move(r)) {}
        const tunnel::PublicKey& id() const override { return id_; }
        const std::optional<tunnel::RelayUrl>& relay() const override { return relay_; }
        asio::awaitable<util::Result<std::unique_ptr<tunnel::PeerConnection>>>
        connect(const tunnel::EndpointAddr& to, std::string_view) override {
            t_.dialed_relays.push_back(to.relay ? std::optional(to.relay->text) : std::nullopt);
            // A node that never answers.
            asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
            co_await never.async_wait(asio::use_awaitable);
            co_return util::Error::msg("unreachable");
        }
        asio::awaitable<util::Result<tunnel::IncomingConnection>> accept() override {
            co_return util::Error::msg("not listening");
        }

    private:
        ScriptedTransport& t_;
        tunnel::PublicKey id_;
        std::optional<tunnel::RelayUrl> relay_;
    };

    util::Result<std::shared_ptr<tunnel::PeerEndpoint>>
    bind(tunnel::SecretKey key, std::optional<tunnel::RelayUrl> relay,
         std::vector<std::string> alpns) override {
        bound_ids.push_back(key.public_key());
        bound_relays.push_back(relay ? std::optional(relay->text) : std::nullopt);
        EXPECT_TRUE(alpns.empty()); // the app accepts no incoming connections
        if (binds_failing > 0) {
            --binds_failing;
            return util::Error::msg("no network");
        }
        return std::shared_ptr<tunnel::PeerEndpoint>(
            std::make_shared<Endpoint>(*this, key.public_key(), relay));
    }
};

// One endpoint per process: a failed bind leaves the cell empty and the next attempt binds
// with a new key; once bound, every connection shares it; a new cell (a new run) has a new id.
TEST(PeerEndpoint, BindsOnceAndRetriesWithANewKeyAfterAFailure) {
    auto t = std::make_shared<ScriptedTransport>();
    t->binds_failing = 1;
    PeerSettings s;
    s.transport = t;
    s.default_relay_url = "https://relay.example.com:8443";
    PeerEndpointCell cell;
    auto failed = cell.get(s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain(),
              (std::vector<std::string>{"failed to bind tunnel dialer endpoint",
                                        "failed to bind peer endpoint", "no network"}));
    auto first = cell.get(s);
    auto second = cell.get(s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    ASSERT_EQ(t->bound_ids.size(), 2u);
    EXPECT_NE(t->bound_ids[0], t->bound_ids[1]);
    EXPECT_EQ((*first)->id(), t->bound_ids[1]);
    EXPECT_EQ(t->bound_relays[1], "https://relay.example.com:8443");

    PeerEndpointCell next_run;
    EXPECT_NE(next_run.get(s).value()->id(), (*first)->id());

    // A bad default relay is a bind error.
    s.default_relay_url = "http://relay.example.com";
    PeerEndpointCell bad;
    auto r = bad.get(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().at(1), "invalid tunnel relay URL");
}

// Callers racing for the endpoint (the connection race starts several dials at once) share
// the one that was bound first.
TEST(PeerEndpoint, ConcurrentCallersShareOneBind) {
    auto t = std::make_shared<ScriptedTransport>();
    PeerSettings s;
    s.transport = t;
    s.default_relay_url = "https://relay.example.com:8443";
    PeerEndpointCell cell;
    std::vector<std::shared_ptr<tunnel::PeerEndpoint>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = cell.get(s).value(); });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(t->bound_ids.size(), 1u);
    for (const auto& e : got)
        EXPECT_EQ(e, got[0]);
}

TEST(ConnectPeer, ChecksTheAddressFirstAndLimitsTheConnectStep) {
    auto t = std::make_shared<ScriptedTransport>();
    PeerSettings s;
    s.transport = t;
    s.default_relay_url = "https://relay.example.com:8443";
    s.step_timeout = 200ms;
    PeerEndpointCell cell;
    const std::string id = tunnel::generate_secret().public_key().to_string();
    run([&]() -> asio::awaitable<void> {
        // Requests are named objects: g++ 12 destroys some temporaries of a co_await twice.
        PeerRequest not_a_key{"tok", "not-a-key", {}, {}, false};
        auto bad = co_await connect_peer(std::move(not_a_key), s, cell);
        CO_ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message(),
                  "invalid tunnel endpoint id: expected 64 hexadecimal digits, got 9 characters");
        EXPECT_TRUE(t->dialed_relays.empty()); // nothing was dialed

        // A relay given for the node replaces the default in its address only.
        const auto started = std::chrono::steady_clock::now();
        PeerRequest elsewhere{"tok", id, {}, "https://other.example.com:8443", false};
        auto slow = co_await connect_peer(std::move(elsewhere), s, cell);
        CO_ASSERT_FALSE(slow);
        EXPECT_EQ(slow.error().message(), "tunnel connect timed out");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(t->dialed_relays, (std::vector<std::optional<std::string>>{
                                        "https://other.example.com:8443"}));
        EXPECT_EQ(t->bound_relays, (std::vector<std::optional<std::string>>{
                                       "https://relay.example.com:8443"}));

        // Without any relay the peer path is not tried.
        PeerSettings none = s;
        none.default_relay_url.reset();
        PeerEndpointCell other;
        PeerRequest plain{"tok", id, {}, {}, false};
        auto no_relay = co_await connect_peer(std::move(plain), none, other);
        CO_ASSERT_FALSE(no_relay);
        EXPECT_EQ(no_relay.error().message(), "no tunnel relay is configured");
        EXPECT_EQ(t->dialed_relays.size(), 1u);
    });
}

// A relay that takes the connection and never answers: the connect step gives up at its own
// limit, well before the relay handshake's longer deadline.
TEST_F(PeerPathTest, SilentRelayTimesOutAtTheConnectStep) {
    auto s = settings();
    s.step_timeout = 300ms;
    PeerEndpointCell cell;
    const std::string id = tunnel::generate_secret().public_key().to_string();
    run([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::ip::tcp::acceptor mute(ex, {asio::ip::address_v4::loopback(), 0});
        asio::ip::tcp::socket held(ex);
        mute.async_accept(held, [](boost::system::error_code) {});
        PeerRequest req{"tok", id, {}, "https://127.0.0.1:" + std::to_string(mute.local_endpoint().port()),
                        false};
        const auto started = std::chrono::steady_clock::now();
        auto link = co_await connect_peer(std::move(req), s, cell);
        CO_ASSERT_FALSE(link);
        EXPECT_EQ(link.error().message(), "tunnel connect timed out");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    });
}

// An endpoint behind the relay that cannot prove its id never gets the token.
TEST_F(PeerPathTest, ImpostorGetsNoToken) {
    const auto victim = tunnel::generate_secret().public_key().to_string();
    const auto log = tmp.path() / "impostor.log";
    tunnel::test::Relay lying(tmp.path(), {"--impostor", victim, log.string()});
    auto s = settings();
    s.default_relay_url = lying.url();
    PeerEndpointCell cell;
    run([&]() -> asio::awaitable<void> {
        PeerRequest req{"s3cret", victim, {}, {}, false};
        auto link = co_await connect_peer(std::move(req), s, cell);
        CO_ASSERT_FALSE(link);
        EXPECT_EQ(link.error().error.chain(),
                  (std::vector<std::string>{
                      "tunnel connect failed",
                      "the endpoint did not prove that it holds the key of its id"}));
    });
    std::ifstream in(log, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.find("s3cret"), std::string::npos);
    EXPECT_EQ(got, "");
}

} // namespace
} // namespace zuvo::app::ws
