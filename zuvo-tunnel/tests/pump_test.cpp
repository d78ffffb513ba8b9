// Pump and message-adapter tests over an in-memory duplex. Values are built into named objects
// before each co_await: g++ 12 destroys some temporaries of a co_await expression twice.
#include "support/run.hpp"

#include <zuvo/tunnel/message_adapter.hpp>

#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

namespace zuvo::tunnel {
namespace pump_test {

using test::run;

// The far end of the duplex speaks raw frames, as a daemon does on its side of the stream.
struct Far {
    FrameReader reader;
    FrameWriter writer;
};

struct Fixture {
    MessageTunnel tunnel;
    Far far;
};

Fixture make(asio::any_io_executor ex, std::size_t capacity = 64 * 1024) {
    auto [near, far] = memory_duplex(ex, capacity);
    return Fixture{MessageTunnel::create(std::move(near.recv), std::move(near.send)),
                   Far{FrameReader(std::move(far.recv)), FrameWriter(std::move(far.send))}};
}

// The next frame at the far end; none at its clean end (a read error fails the test).
asio::awaitable<std::optional<Frame>> far_read(Far& f) {
    auto r = co_await f.reader.read_frame();
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    if (!r)
        co_return std::nullopt;
    co_return std::move(*r);
}

asio::awaitable<void> far_write(Far& f, Frame fr) {
    auto r = co_await f.writer.write_frame(fr);
    EXPECT_TRUE(r);
}

// The next message at our end; none at the end of the stream (an error fails the test).
asio::awaitable<std::optional<Message>> near_next(MessageTunnel& t) {
    auto m = co_await t.stream.next();
    if (!m)
        co_return std::nullopt;
    EXPECT_TRUE(*m) << (*m ? "" : (*m).error().text);
    if (!*m)
        co_return std::nullopt;
    co_return std::move(**m);
}

asio::awaitable<IoResult<void>> near_send(MessageTunnel& t, Message m) {
    co_return co_await t.sink.send(std::move(m));
}

// Every message kind through the sink becomes its frame; a raw frame puts nothing on the wire;
// a Close with code and reason goes out as an empty Close, after which the stream is finished.
TEST(MessageTunnel, SendsEachMessageAsItsFrameAndFinishesAfterClose) {
    run([]() -> asio::awaitable<void> {
        auto fx = make(co_await asio::this_coro::executor);
        const std::vector<Message> sent = {message::Text{"{\"type\":\"ping\"}"},
                                           message::Binary{std::string("\0\1", 2)},
                                           message::RawFrame{"ignored"},
                                           message::Ping{"a"},
                                           message::Pong{"b"},
                                           message::Close{message::CloseReason{4000, "bye"}}};
        for (const auto& m : sent) {
            auto r = co_await near_send(fx.tunnel, m);
            EXPECT_TRUE(r);
        }
        EXPECT_TRUE(fx.tunnel.sink.flush());
        const std::vector<std::optional<Frame>> expected = {
            frame::Text{"{\"type\":\"ping\"}"}, frame::Binary{std::string("\0\1", 2)},
            frame::Ping{"a"}, frame::Pong{"b"}, frame::Close{},
            std::nullopt}; // finished: nothing more
        for (const auto& e : expected) {
            auto got = co_await far_read(fx.far);
            EXPECT_EQ(got, e);
        }
        // The writer has ended: the sink now says the tunnel is closed.
        const Message late = message::Text{"after close"};
        auto r = co_await near_send(fx.tunnel, late);
        CO_ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), tunnel_closed());
    });
}

// Frames from the daemon arrive as messages; a Ping is answered with a Pong of the same bytes
// by the pump and still delivered; a Close ends the stream after it.
TEST(MessageTunnel, DeliversFramesAnswersPingsAndEndsAfterClose) {
    run([]() -> asio::awaitable<void> {
        auto fx = make(co_await asio::this_coro::executor);
        const std::string p("P\0Q", 3);
        const std::vector<Frame> frames = {frame::Text{""}, frame::Ping{p}, frame::Binary{"bin"},
                                           frame::Close{}, frame::Text{"never read"}};
        for (const auto& f : frames)
            co_await far_write(fx.far, f);

        const std::vector<std::optional<Message>> expected = {
            message::Text{""}, message::Ping{p}, message::Binary{"bin"}, message::Close{},
            std::nullopt};
        for (const auto& e : expected) {
            auto got = co_await near_next(fx.tunnel);
            EXPECT_EQ(got, e);
        }
        const std::optional<Frame> pong = frame::Pong{p};
        auto auto_pong = co_await far_read(fx.far);
        EXPECT_EQ(auto_pong, pong);
        // A consumer that answers the ping too makes a second Pong, in order.
        const Message answer = message::Pong{p};
        EXPECT_TRUE(co_await near_send(fx.tunnel, answer));
        auto second = co_await far_read(fx.far);
        EXPECT_EQ(second, pong);
    });
}

// A reading error is the stream's last item; what came before it is delivered first.
TEST(MessageTunnel, ReadErrorIsTheLastItem) {
    run([]() -> asio::awaitable<void> {
        auto fx = make(co_await asio::this_coro::executor);
        const Frame ok_frame = frame::Text{"ok"};
        co_await far_write(fx.far, ok_frame);
        const std::string over("\x01\x01\x00\x00\x10", 5); // Binary, length 0x10000001
        auto n = co_await fx.far.writer.stream().write_some({over.data(), over.size()});
        EXPECT_TRUE(n && *n == 5);
        const std::optional<Message> ok = message::Text{"ok"};
        auto first = co_await near_next(fx.tunnel);
        EXPECT_EQ(first, ok);
        auto err = co_await fx.tunnel.stream.next();
        CO_ASSERT_TRUE(err && !*err);
        const IoError expected{IoErrorKind::invalid_data,
                               "tunnel frame of 268435457 bytes exceeds limit"};
        EXPECT_EQ((*err).error(), expected);
        auto end = co_await fx.tunnel.stream.next();
        EXPECT_FALSE(end);
    });
}

// Closing the sink without a Close message only closes our sending end: the writer goes on
// until the reader has ended too, and then writes the Close frame itself and finishes.
TEST(MessageTunnel, ClosingTheSinkEndsTheWriterOnlyAfterTheReader) {
    run([]() -> asio::awaitable<void> {
        auto fx = make(co_await asio::this_coro::executor);
        const Message last = message::Text{"last"};
        EXPECT_TRUE(co_await near_send(fx.tunnel, last));
        co_await fx.tunnel.sink.close();
        auto got_last = co_await far_read(fx.far);
        EXPECT_EQ(got_last, std::optional<Frame>(frame::Text{"last"}));
        // The reader still runs: a ping is still answered.
        const Frame ping_frame = frame::Ping{"x"};
        co_await far_write(fx.far, ping_frame);
        auto pong = co_await far_read(fx.far);
        EXPECT_EQ(pong, std::optional<Frame>(frame::Pong{"x"}));
        EXPECT_TRUE(co_await fx.far.writer.finish());
        auto ping = co_await near_next(fx.tunnel);
        EXPECT_EQ(ping, std::optional<Message>(message::Ping{"x"}));
        auto end = co_await fx.tunnel.stream.next();
        EXPECT_FALSE(end);
        auto close = co_await far_read(fx.far);
        EXPECT_EQ(close, std::optional<Frame>(frame::Close{}));
        auto finished = co_await far_read(fx.far);
        EXPECT_EQ(finished, std::nullopt);
    });
}

// The outgoing channel holds 16 frames: with a stream that takes one frame and blocks on the
// next, exactly 16 + 2 sends complete until the far side reads; then all arrive in order.
TEST(MessageTunnel, FullOutgoingChannelHoldsTheSenderBack) {
    asio::io_context io;
    auto fx = make(io.get_executor(), 6); // room for one 1-byte Text frame
    int completed = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 30; ++i) {
                Message m = message::Text{std::to_string(i % 10)};
                EXPECT_TRUE(co_await near_send(fx.tunnel, std::move(m)));
                ++completed;
            }
        },
        asio::detached);
    io.poll();
    EXPECT_EQ(completed, 18);
    std::vector<std::string> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 30; ++i)
                if (auto f = co_await far_read(fx.far))
                    got.push_back(std::get<frame::Text>(*f).text);
        },
        asio::detached);
    // The pump's tasks wait for more as long as the duplex lives: run only until all arrived.
    for (int i = 0; i < 1000 && (got.size() < 30 || completed < 30); ++i)
        io.run_one_for(std::chrono::milliseconds(10));
    EXPECT_EQ(completed, 30);
    ASSERT_EQ(got.size(), 30u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(got[i], std::to_string(i % 10));
}

// When the stream under the writer fails, the writer ends and the sink reports the tunnel
// closed; queued frames are dropped rather than held forever.
TEST(MessageTunnel, WriterFailureClosesTheSink) {
    run([]() -> asio::awaitable<void> {
        auto fx = make(co_await asio::this_coro::executor);
        fx.far.reader.reset(); // the far side stops reading: writes fail
        std::optional<IoError> failure;
        for (int i = 0; i < 100 && !failure; ++i) {
            const Message m = message::Text{"x"};
            auto r = co_await near_send(fx.tunnel, m);
            if (!r)
                failure = r.error();
        }
        EXPECT_EQ(failure, tunnel_closed());
    });
}

} // namespace
} // namespace zuvo::tunnel

namespace zuvo::tunnel {
namespace pump_test {

// A tunnel dropped whole, while the daemon sends nothing, still ends: its reader stops waiting,
// and the writer says goodbye with a Close and finishes the stream.
TEST(MessageTunnel, DroppingTheTunnelEndsTheStream) {
    run([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [near, far] = memory_duplex(ex);
        { auto dropped = MessageTunnel::create(std::move(near.recv), std::move(near.send)); }
        FrameReader reader(std::move(far.recv));
        auto close = co_await reader.read_frame();
        CO_ASSERT_TRUE(close);
        EXPECT_EQ(*close, std::optional<Frame>(frame::Close{}));
        auto end = co_await reader.read_frame();
        CO_ASSERT_TRUE(end);
        EXPECT_EQ(*end, std::nullopt);
    });
}

} // namespace
} // namespace zuvo::tunnel
