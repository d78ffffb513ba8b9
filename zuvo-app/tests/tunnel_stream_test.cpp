// The tunnel seen as a daemon connection stream, over an in-memory duplex.
#include "support/run.hpp"

#include "ws/tunnel_stream.hpp"

#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

namespace zuvo::app {
namespace {

using namespace std::chrono_literals;
using tunnel::test::run;
namespace frame = tunnel::frame;

TEST(TunnelStream, MapsFramesAndSkipsPings) {
    run([]() -> asio::awaitable<void> {
        auto [near, far] = tunnel::memory_duplex(co_await asio::this_coro::executor);
        auto s = tunnel_stream(tunnel::MessageTunnel::create(std::move(near.recv), std::move(near.send)));
        tunnel::FrameWriter w(std::move(far.send));
        tunnel::FrameReader r(std::move(far.recv));
        const std::vector<tunnel::Frame> frames = {frame::Ping{"x"}, frame::Text{"{}"},
                                                   frame::Pong{"y"}, frame::Binary{"b"},
                                                   frame::Close{}};
        for (const auto& f : frames)
            EXPECT_TRUE(co_await w.write_frame(f));
        const std::vector<std::pair<ws::Frame::Kind, std::string>> expected = {
            {ws::Frame::Kind::text, "{}"},
            {ws::Frame::Kind::binary, "b"},
            {ws::Frame::Kind::closed, ""},
            {ws::Frame::Kind::ended, ""}};
        for (const auto& [kind, data] : expected) {
            auto f = co_await s.read_frame();
            EXPECT_EQ(f.kind, kind);
            EXPECT_EQ(f.data, data);
        }
        EXPECT_FALSE(co_await s.write_text("hello"));
        auto pong = co_await r.read_frame(); // the pump's answer to the ping
        EXPECT_EQ(*pong, std::optional<tunnel::Frame>(frame::Pong{"x"}));
        auto text = co_await r.read_frame();
        EXPECT_EQ(*text, std::optional<tunnel::Frame>(frame::Text{"hello"}));
    });
}

// A deadline that passes reports `timed_out` and closes the tunnel: later writes fail too, and
// the daemon sees the Close.
TEST(TunnelStream, DeadlineTimesOutAndClosesTheTunnel) {
    run([]() -> asio::awaitable<void> {
        auto [near, far] = tunnel::memory_duplex(co_await asio::this_coro::executor);
        auto s = tunnel_stream(tunnel::MessageTunnel::create(std::move(near.recv), std::move(near.send)));
        tunnel::FrameWriter w(std::move(far.send));
        tunnel::FrameReader r(std::move(far.recv));
        s.expires_after(50ms);
        const auto started = std::chrono::steady_clock::now();
        auto f = co_await s.read_frame();
        EXPECT_EQ(f.kind, ws::Frame::Kind::timed_out);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        auto late = co_await s.write_text("x");
        CO_ASSERT_TRUE(late);
        EXPECT_TRUE(late->timed_out);
        // The tunnel's sending end is closed; once the daemon ends its side, Close goes out.
        EXPECT_TRUE(co_await w.finish());
        auto close = co_await r.read_frame();
        EXPECT_EQ(*close, std::optional<tunnel::Frame>(frame::Close{}));
    });
}

} // namespace
} // namespace zuvo::app
