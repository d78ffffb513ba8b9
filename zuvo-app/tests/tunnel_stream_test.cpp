// The tunnel seen as a daemon connection, over an in-memory duplex: as the app's message halves
// and as the connection library's stream.
#include "support/run.hpp"

#include "ws/tunnel_stream.hpp"

#include <zuvo/tunnel/secure.hpp>

#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

namespace zuvo::app::ws {
namespace tunnel_stream_test {

using namespace std::chrono_literals;
using tunnel::test::run;
namespace frame = tunnel::frame;
using Kind = WsMessage::Kind;

// The far end of an in-memory tunnel: what a daemon's side reads and writes.
struct Far {
    tunnel::FrameWriter w;
    tunnel::FrameReader r;
};

std::pair<tunnel::MessageTunnel, Far> tunnel_pair(asio::any_io_executor ex) {
    auto [near, far] = tunnel::memory_duplex(ex);
    return {tunnel::MessageTunnel::create(std::move(near.recv), std::move(near.send)),
            Far{tunnel::FrameWriter(std::move(far.send)), tunnel::FrameReader(std::move(far.recv))}};
}

// The next frame at the far end; none at the end or on an error. (Compared outside the
// co_await expression: g++ 12 destroys some temporaries of such an expression twice.)
asio::awaitable<std::optional<tunnel::Frame>> next_frame(tunnel::FrameReader& r) {
    auto f = co_await r.read_frame();
    if (!f)
        co_return std::nullopt;
    co_return *f;
}

// Every kind the app sends leaves as the frame of its kind; received pongs come up (the reader
// judges the connection's freshness by them) while pings are answered below and not yielded.
TEST(TunnelHalves, MapEveryKindAndAnswerPingsBelow) {
    run([]() -> asio::awaitable<void> {
        auto [t, far] = tunnel_pair(co_await asio::this_coro::executor);
        auto [sink, stream] = split(std::move(t));
        const std::vector<WsMessage> out = {WsMessage::text("{}"), WsMessage::binary("b"),
                                            WsMessage::ping("p1"), WsMessage::pong("p2")};
        for (const auto& m : out)
            EXPECT_TRUE(co_await sink->send(m));
        const std::vector<tunnel::Frame> sent = {frame::Text{"{}"}, frame::Binary{"b"},
                                                 frame::Ping{"p1"}, frame::Pong{"p2"}};
        for (const auto& f : sent) {
            auto got = co_await next_frame(far.r);
            EXPECT_EQ(got, std::optional<tunnel::Frame>(f));
        }

        const std::vector<tunnel::Frame> in = {frame::Ping{"x"}, frame::Text{"t"},
                                               frame::Pong{"p1"}, frame::Binary{"b"},
                                               frame::Close{}};
        for (const auto& f : in)
            EXPECT_TRUE(co_await far.w.write_frame(f));
        const std::vector<std::pair<Kind, std::string>> expected = {
            {Kind::text, "t"}, {Kind::pong, "p1"}, {Kind::binary, "b"}, {Kind::close, ""}};
        for (const auto& [kind, data] : expected) {
            auto m = co_await stream->next();
            CO_ASSERT_TRUE(m && *m);
            EXPECT_EQ((*m)->kind, kind);
            EXPECT_EQ((*m)->data, data);
        }
        EXPECT_FALSE(co_await stream->next()); // nothing after the close
        // The pump's own answer to the ping.
        auto answer = co_await next_frame(far.r);
        EXPECT_EQ(answer, std::optional<tunnel::Frame>(frame::Pong{"x"}));

        // Closing the sink sends Close; the tunnel then ends and later sends fail.
        EXPECT_TRUE(co_await sink->close());
        auto close = co_await next_frame(far.r);
        EXPECT_EQ(close, std::optional<tunnel::Frame>(frame::Close{}));
        auto late = WsMessage::text("late");
        EXPECT_FALSE(co_await sink->send(std::move(late)));
    });
}

TEST(TunnelStream, MapsFramesAndSkipsPings) {
    run([]() -> asio::awaitable<void> {
        auto [t, far] = tunnel_pair(co_await asio::this_coro::executor);
        auto s = tunnel_stream(std::move(t));
        const std::vector<tunnel::Frame> frames = {frame::Ping{"x"}, frame::Text{"{}"},
                                                   frame::Pong{"y"}, frame::Binary{"b"},
                                                   frame::Close{}};
        for (const auto& f : frames)
            EXPECT_TRUE(co_await far.w.write_frame(f));
        const std::vector<std::pair<zuvo::ws::Frame::Kind, std::string>> expected = {
            {zuvo::ws::Frame::Kind::text, "{}"},
            {zuvo::ws::Frame::Kind::binary, "b"},
            {zuvo::ws::Frame::Kind::closed, ""},
            {zuvo::ws::Frame::Kind::ended, ""}};
        for (const auto& [kind, data] : expected) {
            auto f = co_await s.read_frame();
            EXPECT_EQ(f.kind, kind);
            EXPECT_EQ(f.data, data);
        }
        EXPECT_FALSE(co_await s.write_text("hello"));
        auto pong = co_await far.r.read_frame(); // the pump's answer to the ping
        EXPECT_EQ(*pong, std::optional<tunnel::Frame>(frame::Pong{"x"}));
        auto text = co_await far.r.read_frame();
        EXPECT_EQ(*text, std::optional<tunnel::Frame>(frame::Text{"hello"}));
    });
}

// The keep-alive's pings and the reader's pongs go through the stream as their frames; a
// payload a WebSocket could not carry is refused without sending anything.
TEST(TunnelStream, SendsPingsPongsAndBinary) {
    run([]() -> asio::awaitable<void> {
        auto [t, far] = tunnel_pair(co_await asio::this_coro::executor);
        auto s = tunnel_stream(std::move(t));
        EXPECT_FALSE(co_await s.ping("k"));
        EXPECT_FALSE(co_await s.pong("j"));
        const std::string bytes("\0\1", 2);
        EXPECT_FALSE(co_await s.write_binary(bytes));
        const std::string over(126, 'x');
        auto big = co_await s.ping(over);
        CO_ASSERT_TRUE(big);
        EXPECT_FALSE(big->timed_out);
        EXPECT_FALSE(co_await s.write_text("after"));
        const std::vector<tunnel::Frame> sent = {frame::Ping{"k"}, frame::Pong{"j"},
                                                 frame::Binary{bytes},
                                                 frame::Text{"after"}};
        for (const auto& f : sent) {
            auto got = co_await next_frame(far.r);
            EXPECT_EQ(got, std::optional<tunnel::Frame>(f));
        }
        // The far side answers the ping; the stream takes the pong below and yields the text.
        // Named frames: g++ 12 destroys some temporaries of a co_await expression twice.
        const std::vector<tunnel::Frame> answers = {frame::Pong{"k"}, frame::Text{"t"}};
        for (const auto& a : answers)
            EXPECT_TRUE(co_await far.w.write_frame(a));
        auto f = co_await s.read_frame();
        EXPECT_EQ(f.kind, zuvo::ws::Frame::Kind::text);
        EXPECT_EQ(f.data, "t");
    });
}

// A deadline that passes reports `timed_out` and closes the tunnel: later writes fail too, and
// the daemon sees the Close.
TEST(TunnelStream, DeadlineTimesOutAndClosesTheTunnel) {
    run([]() -> asio::awaitable<void> {
        auto [t, far] = tunnel_pair(co_await asio::this_coro::executor);
        auto s = tunnel_stream(std::move(t));
        s.expires_after(50ms);
        const auto started = std::chrono::steady_clock::now();
        auto f = co_await s.read_frame();
        EXPECT_EQ(f.kind, zuvo::ws::Frame::Kind::timed_out);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        auto late = co_await s.ping("x");
        CO_ASSERT_TRUE(late);
        EXPECT_TRUE(late->timed_out);
        // The tunnel's sending end is closed; once the daemon ends its side, Close goes out.
        EXPECT_TRUE(co_await far.w.finish());
        auto close = co_await far.r.read_frame();
        EXPECT_EQ(*close, std::optional<tunnel::Frame>(frame::Close{}));
    });
}

asio::awaitable<void> write_all(tunnel::SendStream& s, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = co_await s.write_some(bytes);
        if (!n || *n == 0) {
            ADD_FAILURE() << "write failed";
            co_return;
        }
        bytes.remove_prefix(*n);
    }
}

// A peer's encrypted stream that stops after a whole frame but before its end record was cut
// off (by the network or by someone on the way): the app sees an error, not a clean end.
TEST(TunnelHalves, EncryptedStreamCutBeforeItsEndRecordIsAnError) {
    run([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        tunnel::secure::Key far_key{}, near_key{};
        far_key.fill(3);
        near_key.fill(4);
        // The far end's bytes on the wire: one text frame, then the end record.
        auto [a, b] = tunnel::memory_duplex(ex, 1 << 20);
        auto far = tunnel::secure::seal(tunnel::BiStream{std::move(a.recv), std::move(a.send)},
                                        far_key, near_key);
        tunnel::FrameWriter w(std::move(far.send));
        // Temporaries are kept out of co_await expressions (g++ 12 destroys some twice).
        const tunnel::Frame text = frame::Text{"{}"};
        auto written = co_await w.write_frame(text);
        EXPECT_TRUE(written);
        auto finished = co_await w.finish();
        EXPECT_TRUE(finished);
        std::string wire;
        std::vector<char> buf(4096);
        for (;;) {
            auto n = co_await b.recv->read_some(buf);
            CO_ASSERT_TRUE(n);
            if (*n == 0)
                break;
            wire.append(buf.data(), *n);
        }
        const std::size_t end_record =
            tunnel::secure::record_header_size + tunnel::secure::record_tag_size;
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(cut ? "cut before the end record" : "whole");
            auto [c1, c2] = tunnel::memory_duplex(ex, 1 << 20);
            const std::string sent = wire.substr(0, wire.size() - (cut ? end_record : 0));
            co_await write_all(*c1.send, sent);
            auto sent_all = co_await c1.send->finish();
            EXPECT_TRUE(sent_all);
            auto near = tunnel::secure::seal(
                tunnel::BiStream{std::move(c2.recv), std::move(c2.send)}, near_key, far_key);
            auto [sink, stream] =
                split(tunnel::MessageTunnel::create(std::move(near.recv), std::move(near.send)));
            auto m = co_await stream->next();
            CO_ASSERT_TRUE(m && *m);
            EXPECT_EQ((*m)->kind, Kind::text);
            EXPECT_EQ((*m)->data, "{}");
            auto end = co_await stream->next();
            if (cut) {
                CO_ASSERT_TRUE(end);
                CO_ASSERT_FALSE(*end);
                EXPECT_NE(end->error().message().find("cut short"), std::string::npos)
                    << end->error().message();
            } else {
                EXPECT_FALSE(end);
            }
        }
    });
}

} // namespace
} // namespace zuvo::app::ws
