// What the command tests share: a connection that records each request instead of writing it,
// a log that captures every line, and a fixture that calls commands through the dispatcher.
#pragma once

#include "commands/connection_commands.hpp"
#include "commands/dispatcher.hpp"
#include "support.hpp"
#include "ws/events.hpp"

#include <zuvo/protocol/messages.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::app::commands::fixture {

namespace asio = boost::asio;
namespace json = boost::json;
using app::testing::failure_text;
using app::testing::FakeHost;
using app::testing::reply_of;
using app::testing::TempDir;

struct Sent {
    bool priority;
    std::string text;
};

// Records each request; `on_send` may answer it at the moment it leaves.
class RecordingConnection final : public LiveConnection {
public:
    std::uint64_t generation() const override { return 1; }
    void abort_tasks() override {}
    asio::awaitable<util::Result<void>> send_text(std::string json) override {
        co_return record(false, std::move(json));
    }
    asio::awaitable<util::Result<void>> send_priority_text(std::string json) override {
        co_return record(true, std::move(json));
    }
    ConnectionFacts facts() const override { return known; }

    std::vector<Sent> sent;
    bool writer_gone = false;
    ConnectionFacts known{"10.0.0.1:7777", "tok", std::nullopt, std::string("work"), false};
    std::function<void(const std::string&)> on_send;

private:
    util::Result<void> record(bool priority, std::string json) {
        if (writer_gone)
            return util::Error::msg("ws writer task gone");
        sent.push_back({priority, json});
        if (on_send)
            on_send(json);
        return {};
    }
};

struct NullSink : EventSink {
    void emit(std::string, json::value) override {}
    void when_ready(std::function<void()> ready) override { ready(); }
};

// Every log line at every level while alive.
class CapturedLog {
public:
    CapturedLog() : previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>(
            "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
        logger->set_level(spdlog::level::trace);
        logger->set_pattern("%l %v");
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> previous_;
};

class CommandFixture : public ::testing::Test {
protected:
    CommandFixture() {
        fake.home = dir.path();
        host = fake.host();
        state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
        dispatcher.emplace(
            io.get_executor(),
            CommandContext{state, std::make_shared<const Host>(host), nullptr, nullptr, options});
    }

    void connect() { state->install_connection(conn, state->begin_attempt()); }

    // Calls `name` and runs until it answers.
    CommandReply call(const std::string& name, const std::string& args = "{}") {
        std::optional<CommandReply> got;
        dispatcher->invoke(name, json::parse(args), [&](CommandReply r) { got = std::move(r); });
        io.restart();
        while (!got && io.run_one() > 0) {
        }
        return reply_of(name, got);
    }
    std::string error_of(const std::string& name, const std::string& args = "{}") {
        return failure_text(call(name, args));
    }
    // Calls `name`, which must answer null having queued exactly `request` on its queue.
    void expect_request(const std::string& name, const std::string& args,
                        const std::string& request, bool priority = false) {
        SCOPED_TRACE(name + " " + args);
        conn->sent.clear();
        auto r = call(name, args);
        ASSERT_TRUE(r.ok) << json::serialize(r.value);
        EXPECT_TRUE(r.value.is_null());
        ASSERT_EQ(conn->sent.size(), 1u);
        EXPECT_EQ(conn->sent[0].text, request);
        EXPECT_EQ(conn->sent[0].priority, priority);
    }
    // Starts a call whose answer lands in `out`; `settle` runs what is ready.
    void start(const std::string& name, const std::string& args, std::optional<CommandReply>& out) {
        dispatcher->invoke(name, json::parse(args), [&out](CommandReply r) { out = std::move(r); });
        settle();
    }
    void settle() {
        io.restart();
        io.poll();
    }
    // Makes every call in each state a secret meets: no connection, a plain connection to
    // another host before and after the user's consent, and a connection whose writer is gone.
    // Adds each reply to `replies` and returns how many queued requests carry `secret`.
    int call_in_every_secret_state(const std::vector<std::pair<const char*, std::string>>& calls,
                                   const std::string& secret, std::vector<std::string>& replies) {
        auto run_all = [&] {
            for (const auto& [name, args] : calls)
                replies.push_back(json::serialize(call(name, args).value));
        };
        run_all(); // not connected
        connect();
        run_all(); // refused: plain connection to another host
        EXPECT_TRUE(call("allow_plain_secrets", R"({"address":"10.0.0.1:7777"})").ok);
        run_all(); // sent
        conn->writer_gone = true;
        run_all(); // queue failure
        conn->writer_gone = false;
        int sent_with_secret = 0;
        for (const auto& s : conn->sent)
            sent_with_secret += s.text.find(secret) != std::string::npos;
        return sent_with_secret;
    }
    // A message from the daemon, through the event dispatcher.
    void daemon_says(const std::string& text) {
        auto m = protocol::from_str<protocol::ServerMessage>(text);
        ASSERT_TRUE(m) << text;
        ws::EventContext ctx{*state, events, host};
        ws::dispatch_event(ctx, std::move(*m));
    }

    TempDir dir;
    FakeHost fake;
    Host host;
    NullSink events;
    asio::io_context io;
    std::shared_ptr<AppState> state;
    std::shared_ptr<RecordingConnection> conn = std::make_shared<RecordingConnection>();
    // The program's waits for replies, unless a test shortens them.
    std::shared_ptr<ConnectionOptions> options = std::make_shared<ConnectionOptions>();
    std::optional<Dispatcher> dispatcher;
};

} // namespace zuvo::app::commands::fixture
