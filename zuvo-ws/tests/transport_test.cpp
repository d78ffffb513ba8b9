// A stream over another message transport: every operation goes to the transport, and a
// transport that implements only text refuses binary messages and pings instead of sending
// them some other way.
#include <zuvo/ws/stream.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::ws {
namespace transport_test {

using namespace std::chrono_literals;

// Text only: records what it is asked to do.
class TextOnly final : public MessageTransport {
public:
    // Keeps a reference to the caller's vector, so that vector must outlive the transport and any
    // stream that owns it.
    explicit TextOnly(std::vector<std::string>& log) : log_(log) {}
    // A fixed answer with no encryption behind it: it lets the test see that the stream's `tls()`
    // comes from the transport. It leaves no log entry.
    bool tls() const override { return true; }
    asio::awaitable<std::optional<WriteError>> write_text(std::string_view text) override {
        log_.push_back("text " + std::string(text));
        // An empty optional means the write succeeded, which is why the test expects false from
        // `write_text`.
        co_return std::nullopt;
    }
    asio::awaitable<Frame> read_frame() override {
        log_.push_back("read");
        co_return Frame{Frame::Kind::text, "hi"};
    }
    asio::awaitable<void> close() override {
        log_.push_back("close");
        co_return;
    }
    void expires_after(Clock::duration d) override {
        // The cast to whole milliseconds gives the log a fixed unit: 1500ms is recorded as
        // "expires 1500".
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
        log_.push_back("expires " + std::to_string(ms.count()));
    }
    void expires_never() override { log_.push_back("never"); }

private:
    // Held outside the transport because the stream takes ownership of it and is gone by the time
    // the test compares the log.
    std::vector<std::string>& log_;
};

TEST(TransportStream, ForwardsEverythingAndRefusesWhatTheTransportCannotCarry) {
    std::vector<std::string> log;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto s = Stream::over(std::make_unique<TextOnly>(log));
            EXPECT_TRUE(s.tls());
            EXPECT_FALSE(co_await s.write_text("a"));
            auto binary = co_await s.write_binary("b");
            auto ping = co_await s.ping("p");
            auto pong = co_await s.pong("q");
            // A pong is refused with the same text as a ping.
            const std::vector<std::pair<std::optional<WriteError>, std::string>> refused = {
                {binary, "this connection carries no binary messages"},
                {ping, "this connection carries no pings"},
                {pong, "this connection carries no pings"},
            };
            for (const auto& [got, text] : refused) {
                EXPECT_TRUE(got);
                // EXPECT_TRUE doesn't stop the test, so this check keeps an empty optional from
                // being dereferenced.
                if (got) {
                    EXPECT_EQ(got->text, text);
                    EXPECT_FALSE(got->timed_out);
                }
            }
            auto f = co_await s.read_frame();
            EXPECT_EQ(f.kind, Frame::Kind::text);
            EXPECT_EQ(f.data, "hi");
            s.expires_after(1500ms);
            s.expires_never();
            co_await s.close();
        },
        [](std::exception_ptr e) {
            // Rethrowing here carries an exception from the coroutine out of `io.run()`, so it
            // fails the test instead of being lost.
            if (e)
                std::rethrow_exception(e);
        });
    // Runs the coroutine to its end on this thread, so the log is complete before it is compared.
    io.run();
    // Nothing refused was sent as text.
    EXPECT_EQ(log, (std::vector<std::string>{"text a", "read", "expires 1500", "never", "close"}));
}

} // namespace
} // namespace zuvo::ws
