#include "support/fake_daemon.hpp"
#include "support/support.hpp"

#include <zuvo/ws/messages.hpp>
#include <zuvo/ws/stream.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <thread>
#include <optional>

namespace zuvo::ws {
namespace ws_test {

using namespace std::chrono_literals;
using protocol::ServerMessage;
using test::FakeDaemon;

// Runs one coroutine to its end on a fresh io_context; its result holds no I/O object.
template <class T> T run(asio::awaitable<T> a) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(a)); },
        [](std::exception_ptr e) {
            if (e)
                std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
}

protocol::request::Auth app_auth(std::string token) {
    protocol::request::Auth a;
    a.token = std::move(token);
    a.client_name = "desk";
    a.prefer_leader = true;
    a.client_kind = protocol::ClientKind{protocol::ClientKind::App{"linux-x64", "1.14.2"}};
    return a;
}

class WsTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    std::string ca_pem = test::make_test_ca(tmp.path());

    Options trusting_test_ca() {
        Options o;
        o.trust = TestTrust::only(ca_pem);
        o.open_deadline = 10s;
        return o;
    }
    std::filesystem::path certs(bool tls) const {
        return tls ? tmp.path() : std::filesystem::path{};
    }
};

// The whole exchange over ws and over wss: open, auth, a request and its reply with an output
// frame and a push in between, then a clean close.
TEST_F(WsTest, OpensAuthenticatesAndExchangesOverWsAndWss) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        FakeDaemon daemon(tmp.path(), R"({"connections": [[
            {"auth": {"token": "t0k",
                      "expect": {"client_name": "desk", "prefer_leader": true,
                                 "client_kind": {"kind": "app", "platform": "linux-x64",
                                                 "app_version": "1.14.2"}},
                      "result": {"daemon_version": "1.14.2", "platform": "linux-x64",
                                 "peer_token": "p", "cluster_token": "c",
                                 "connection_id": "id-1", "adoption_mode": true}}},
            {"expect": "list_sessions"},
            {"binary": {"kind": 1, "session": "0123abcd-4567-89ef-fedc-ba9876543210",
                        "seq": 1, "text": "$ "}},
            {"send": {"type": "session_list", "sessions": []}},
            {"expect_close": {"code": 1000}}
        ]]})",
                          certs(tls));
        auto result = run([&]() -> asio::awaitable<std::string> {
            auto s = co_await open("127.0.0.1", daemon.port(), tls, trusting_test_ca());
            if (!s)
                co_return "open: " + s.error().text;
            EXPECT_EQ(s->tls(), tls);
            auto auth = co_await authenticate(*s, app_auth("t0k"), {5s, 5s});
            if (!auth)
                co_return "auth: " + auth.error().error.message();
            const auto* info = std::get_if<AuthInfo>(&*auth);
            if (!info)
                co_return "redirected";
            EXPECT_EQ(info->daemon_version, "1.14.2");
            EXPECT_EQ(info->platform, "linux-x64");
            EXPECT_EQ(info->peer_token, "p");
            EXPECT_EQ(info->cluster_token, "c");
            EXPECT_EQ(info->connection_id, "id-1");
            EXPECT_TRUE(info->adoption_mode);
            EXPECT_EQ(info->tls, tls);
            // A request with text that is not UTF-8 fails and puts nothing on the wire: the
            // daemon's next expected request is still list_sessions.
            protocol::request::SendInput bad;
            bad.input = "caf\xe9";
            auto refused = co_await send(*s, protocol::ClientMessage{bad});
            EXPECT_FALSE(refused);
            if (!refused) {
                EXPECT_NE(refused.error().report().find("not valid UTF-8"), std::string::npos)
                    << refused.error().report();
            }
            if (auto sent =
                    co_await send(*s, protocol::ClientMessage{protocol::request::ListSessions{}});
                !sent)
                co_return "send: " + sent.error().message();
            // Without a decoder the output frame is skipped and the reply comes through.
            auto reply = co_await receive(*s);
            if (!reply)
                co_return "receive: " + reply.error().error.message();
            EXPECT_TRUE(protocol::holds_alternative<protocol::msg::SessionList>(*reply));
            co_await s->close();
            co_return "";
        }());
        EXPECT_EQ(result, "");
        EXPECT_EQ(daemon.finish(), 0) << daemon.errors();
    }
}

// wss checks the certificate against the chosen roots and the TLS host name.
TEST_F(WsTest, WssVerifiesRootsAndHostName) {
    struct Case {
        const char* name;
        bool test_ca;
        std::optional<std::string> tls_host;
        bool opens;
    };
    const Case cases[] = {
        {"test CA, dialled address", true, std::nullopt, true},
        {"test CA, name on the certificate", true, "localhost", true},
        {"test CA, name not on the certificate", true, "node.example", false},
        {"built-in roots do not hold the test CA", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon(tmp.path(), R"({"default": []})", tmp.path());
        auto o = trusting_test_ca();
        if (!c.test_ca)
            o.trust = TrustRoots::builtin();
        o.tls_host = c.tls_host;
        // The stream must not outlive the io_context that `run` owns: judge it inside.
        auto failure = run([&]() -> asio::awaitable<std::optional<OpenError>> {
            auto s = co_await open("127.0.0.1", daemon.port(), true, o);
            if (s)
                co_return std::nullopt;
            co_return s.error();
        }());
        EXPECT_EQ(!failure, c.opens) << (failure ? failure->text : "");
        if (failure) {
            EXPECT_FALSE(failure->text.empty());
            EXPECT_FALSE(failure->timed_out);
        }
    }
}

// A plain upgrade answered by a TLS-only daemon says so, for the callers that retry over wss.
TEST_F(WsTest, PlainAttemptAtTlsOnlyDaemonIsRecognised) {
    FakeDaemon daemon(tmp.path(), R"({"default": []})", tmp.path());
    auto s = run(open("127.0.0.1", daemon.port(), false, trusting_test_ca()));
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().tls_only) << s.error().text;
}

// Another service on the port (here an SSH banner) is not taken for a TLS endpoint.
TEST_F(WsTest, NonHttpAnswerThatIsNotTlsIsAPlainFailure) {
    asio::io_context io;
    asio::ip::tcp::acceptor server(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = server.local_endpoint().port();
    std::vector<std::thread> peers;
    std::thread banner([&] {
        for (int i = 0; i < 2; ++i) { // the upgrade, and a second look if the client takes one
            auto s = std::make_shared<asio::ip::tcp::socket>(io);
            boost::system::error_code ec;
            server.accept(*s, ec);
            if (ec)
                return;
            peers.emplace_back([s] {
                boost::system::error_code ec;
                asio::write(*s, asio::buffer(std::string_view("SSH-2.0-OpenSSH_9.2\r\n")), ec);
                char sink[256];
                while (!ec)
                    s->read_some(asio::buffer(sink), ec);
            });
        }
    });
    auto o = trusting_test_ca();
    o.open_deadline = 2s;
    auto s = run(open("127.0.0.1", port, false, o));
    {
        // Ends an accept still waiting for the second connection.
        asio::io_context other;
        asio::ip::tcp::socket unblock(other);
        boost::system::error_code ec;
        unblock.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        banner.join();
    }
    for (auto& p : peers)
        p.join();
    ASSERT_FALSE(s);
    EXPECT_FALSE(s.error().tls_only) << s.error().text;
}

// A peer that accepts TCP but never answers the upgrade: the open deadline ends the attempt.
TEST_F(WsTest, OpenDeadlineEndsASilentPeer) {
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto o = trusting_test_ca();
    o.open_deadline = 200ms;
    auto s = run(open("127.0.0.1", silent.local_endpoint().port(), false, o));
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().timed_out);
    EXPECT_EQ(s.error().text, "timed out");
}

// The largest accepted message is accepted and one byte more is refused, naming the limit.
TEST_F(WsTest, MessageSizeLimitBothSides) {
    FakeDaemon daemon(tmp.path(), R"({"connections": [[
        {"send": ")" + std::string(1000, 'x') +
                                      R"("},
        {"send": ")" + std::string(1001, 'y') +
                                      R"("}
    ]]})");
    auto o = trusting_test_ca();
    o.max_message_size = 1000;
    auto frames = run([&]() -> asio::awaitable<std::vector<Frame>> {
        auto s = co_await open("127.0.0.1", daemon.port(), false, o);
        EXPECT_TRUE(s);
        if (!s)
            co_return std::vector<Frame>{};
        std::vector<Frame> out;
        out.push_back(co_await s->read_frame());
        out.push_back(co_await s->read_frame());
        co_return out;
    }());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, Frame::Kind::text);
    EXPECT_EQ(frames[0].data.size(), 1000u);
    EXPECT_EQ(frames[1].kind, Frame::Kind::error);
    EXPECT_EQ(frames[1].data,
              "The WebSocket message exceeded the locally configured limit of 1000 bytes");
}

// Messages are read whole and in order whatever their size and framing: one longer than the
// first read, one split over several frames (the first frame alone longer than the first
// read), and a small one after them.
TEST_F(WsTest, LongAndFragmentedMessagesArriveWhole) {
    const std::string big(300000, 'b');
    const std::string head(70000, 'h');
    FakeDaemon daemon(tmp.path(), R"({"connections": [[
        {"send": ")" + big + R"("},
        {"send_fragments": [")" + head + R"(", "-", "", "tail"]},
        {"send": "small"}
    ]]})");
    auto frames = run([&]() -> asio::awaitable<std::vector<Frame>> {
        auto s = co_await open("127.0.0.1", daemon.port(), false, trusting_test_ca());
        EXPECT_TRUE(s);
        std::vector<Frame> out;
        for (int i = 0; s && i < 3; ++i)
            out.push_back(co_await s->read_frame());
        co_return out;
    }());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, Frame::Kind::text);
    EXPECT_EQ(frames[0].data, big);
    EXPECT_EQ(frames[1].kind, Frame::Kind::text);
    EXPECT_EQ(frames[1].data, head + "-tail");
    EXPECT_EQ(frames[2].kind, Frame::Kind::text);
    EXPECT_EQ(frames[2].data, "small");
}

// How the exchange ends when the daemon does not accept: each failure with its own text, and
// the transport error beneath where there is one.
TEST_F(WsTest, AuthFailures) {
    struct Case {
        const char* name;
        const char* steps;
        AuthError::Kind kind;
        std::string error;
        std::optional<std::string> transport;
    };
    const Case cases[] = {
        {"refused", R"({"auth": {"result": {"success": false, "message": "bad token"}}})",
         AuthError::Kind::failed, "authentication failed: bad token", std::nullopt},
        {"refused without a message", R"({"auth": {"result": {"success": false}}})",
         AuthError::Kind::failed, "authentication failed: unknown", std::nullopt},
        {"peer drops the connection", R"({"expect": "auth"}, "drop")", AuthError::Kind::closed,
         "connection closed before auth result", "connection closed by server"},
        {"peer closes", R"({"expect": "auth"}, {"close": {"code": 4000, "reason": "bye"}})",
         AuthError::Kind::closed, "connection closed before auth result",
         "connection closed by server"},
        {"peer never answers", R"({"expect": "auth"})", AuthError::Kind::reply_timed_out,
         "timed out waiting for auth result", "websocket error: timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDaemon daemon(tmp.path(), std::string(R"({"connections": [[)") + c.steps + R"(]]})");
        auto r = run([&]() -> asio::awaitable<boost::system::result<AuthReply, AuthError>> {
            auto s = co_await open("127.0.0.1", daemon.port(), false, trusting_test_ca());
            if (!s)
                co_return AuthError{AuthError::Kind::failed, util::Error::msg(s.error().text),
                                    std::nullopt};
            co_return co_await authenticate(*s, app_auth("t0k"), {1s, 300ms});
        }());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().error.message(), c.error);
        EXPECT_EQ(r.error().transport ? std::optional(r.error().transport->message())
                                      : std::nullopt,
                  c.transport);
    }
}

// The decision on the first message after `auth`.
TEST(AuthReplyTest, JudgesTheFirstMessage) {
    auto parse = [](std::string_view text) {
        auto m = protocol::from_str<ServerMessage>(text);
        EXPECT_TRUE(m);
        return *m;
    };
    auto accepted = judge_auth_reply(parse(R"({"type":"auth_result","success":true})"), true);
    ASSERT_TRUE(accepted);
    const auto& info = std::get<AuthInfo>(*accepted);
    EXPECT_FALSE(info.daemon_version || info.platform || info.peer_token || info.cluster_token ||
                 info.connection_id || info.adoption_mode);
    EXPECT_TRUE(info.tls);

    auto redirect =
        judge_auth_reply(parse(R"({"type":"redirect","leader_address":"10.0.0.7:9178"})"), false);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(std::get<Redirect>(*redirect).leader_address, "10.0.0.7:9178");

    auto other = judge_auth_reply(parse(R"({"type":"session_list","sessions":[]})"), false);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message().rfind("unexpected server response: SessionList", 0), 0u)
        << other.error().message();
}

} // namespace
} // namespace zuvo::ws
