// The reader and keep-alive tasks over scripted message streams and in-memory send queues.
#include "ws/reader.hpp"

#include "support.hpp"
#include "ws/client.hpp"
#include "ws/support/daemon.hpp"
#include "ws/support/log_capture.hpp"
#include "ws/support/memory.hpp"

#include <zuvo/util/oneshot.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zuvo::app::ws {
namespace reader_test {

using namespace std::chrono_literals;
using namespace testing;
namespace asio = boost::asio;

// Events as "name payload-text", in order, with the thread that emitted each.
struct EventLog : EventSink {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    void emit(std::string name, boost::json::value payload) override {
        std::lock_guard lock(m);
        events.push_back(name + " " + boost::json::serialize(payload));
        threads.push_back(std::this_thread::get_id());
    }
    void when_ready(std::function<void()> ready) override { ready(); }
};

// A connection in the slot, as the reader sees it: only its generation matters.
struct Slot final : LiveConnection {
    std::uint64_t g;
    int aborted = 0;
    explicit Slot(std::uint64_t g) : g(g) {}
    std::uint64_t generation() const override { return g; }
    void abort_tasks() override { ++aborted; }
    asio::awaitable<util::Result<void>> send_text(std::string) override {
        co_return util::Result<void>{};
    }
};

const std::string sid = "0123abcd-4567-89ef-fedc-ba9876543210";

// A binary output frame: kind, the 16 bytes of `sid`, `seq` big-endian, the payload.
std::string frame(std::uint8_t kind, std::uint64_t seq, std::string payload) {
    std::string out(1, static_cast<char>(kind));
    const auto id = protocol::parse_uuid(sid);
    out.append(reinterpret_cast<const char*>(id->bytes.data()), 16);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((seq >> shift) & 0xFF));
    return out + payload;
}

std::string output(std::uint64_t seq, const std::string& data) {
    return R"(zuvo:output {"data":")" + data + R"(","seq":)" + std::to_string(seq) +
           R"(,"session_id":")" + sid + R"("})";
}

ScriptItem binary(std::string bytes) {
    return msg(WsMessage::binary(std::move(bytes)));
}
ScriptItem failure(std::string text) {
    return {util::Result<WsMessage>(util::Error::msg(std::move(text))), {}};
}
ScriptItem end_of_stream() {
    return {std::nullopt, {}};
}

class ReaderTest : public ::testing::Test {
protected:
    TempDir tmp;
    FakeHost fake;
    std::shared_ptr<AppState> state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<SinkLog> wire = std::make_shared<SinkLog>();
    std::uint64_t now = 1'000'000;

    void SetUp() override {
        fake.home = tmp.path();
        fake.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
    }

    TaskEnv env(bool blocking = false) {
        return TaskEnv{state, events, std::make_shared<const Host>(fake.host()),
                       [this] { return now; }, blocking};
    }

    // Runs a reader of generation 7 over `script` to its end; answers what it returned.
    bool read(std::deque<ScriptItem> script, bool blocking = false) {
        asio::io_context io;
        bool result = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto [sink, writer] = PrioritySink::spawn(co_await asio::this_coro::executor,
                                                          std::make_unique<RecordingSink>(wire));
                result = co_await run_reader(
                    env(blocking), std::make_unique<ScriptedStream>(std::move(script), false), sink,
                    7);
                sink.reset();
                co_await writer.wait_for(1s);
            },
            [](std::exception_ptr e) {
                if (e)
                    std::rethrow_exception(e);
            });
        io.run();
        return result;
    }
};

// Every kind of frame in one stream, handled strictly in arrival order.
TEST_F(ReaderTest, FramesBecomeEventsInArrivalOrder) {
    const auto g = state->begin_attempt();
    state->install_connection(std::make_shared<Slot>(7), g);
    state->stale = true;
    CapturedLog log;
    EXPECT_TRUE(read({
        text("{nope"),                                      // not JSON: skipped
        text(R"({"type":"session_list","sessions":[]} x)"), // trailing text: skipped
        binary(frame(1, 5, "")),                            // exactly 25 bytes
        binary(frame(1, 6, "h\xC3")),                       // "é" split across two frames ...
        binary(frame(1, 7, "\xA9llo")),                     // ... arrives whole
        text(R"({"type":"session_list","sessions":[]})"),
        binary(frame(1, 8,
                     "a\xFF"
                     "b")),                        // truly invalid: U+FFFD, the frame is kept
        binary(frame(2, 9, std::string(15, 'x'))), // kind 2, 40 bytes: dropped
        binary(frame(1, 1, "").substr(0, 24)),     // too short: dropped
        binary("\x07" + std::string(30, 'x')),     // unknown kind: dropped
        msg(WsMessage::ping("abc")),
        msg(WsMessage::pong()), // stale: fresh again, once
        msg(WsMessage::pong()), msg(WsMessage{WsMessage::Kind::frame, "raw", {}}),
        msg(WsMessage::closing()),
        text(R"({"type":"session_list","sessions":[]})"), // never read
    }));
    EXPECT_EQ(
        events->events,
        (std::vector<std::string>{
            output(5, ""), output(6, "h"), output(7, "éllo"),
            R"(zuvo:session-list {"sessions":[]})",
            output(8, "a\xEF\xBF\xBD"
                      "b"),
            "zuvo:connection-fresh {}",
            R"(zuvo:disconnected {"category":"server_close","reason":"connection closed"})"}));
    ASSERT_EQ(wire->sent.size(), 1u);
    EXPECT_EQ(wire->sent[0], WsMessage::pong("abc"));
    EXPECT_EQ(state->last_pong_ms.load(), now);
    EXPECT_FALSE(state->stale.load());
    EXPECT_EQ(state->connection(), nullptr);

    const auto lines = log.text();
    for (const char* expected : {
             "warning ws reader: invalid server message error=",
             "debug ws reader: ignoring unexpected binary frame len=40\n",
             "debug ws reader: ignoring unexpected binary frame len=24\n",
             "debug ws reader: ignoring unexpected binary frame len=31\n",
             "info ws reader: pong resumed - connection fresh again\n",
             "info ws reader: connection closed cleanly\n",
         })
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << "\n" << lines;
    EXPECT_EQ(lines.find("{nope"), std::string::npos) << "the frame text reached the log";
}

// A text frame that is no readable message but whose tag can be read tells the page which
// answer it was and the ids it still carries, so that what waits for it ends at once; frames
// whose tag cannot be read or reaches no page event say nothing. When the link ends, a command
// still waiting for its reply fails at once.
TEST_F(ReaderTest, UnreadableAnswersAreReportedAndRepliesEndWithTheLink) {
    const auto g = state->begin_attempt();
    state->install_connection(std::make_shared<Slot>(7), g);
    // A command waits for its reply when the link ends (below, by the close frame).
    boost::asio::io_context io;
    auto [tx, rx] = util::make_oneshot<util::Result<std::string>>(io.get_executor());
    state->pending_new_session.put(std::move(tx));
    EXPECT_TRUE(read({
        text(R"({"type":"git_status_result","project_id":"p1","staged":5,"path":7})"),
        text(R"(["project_file_list","p2"])"),
        text(R"({"type":"chat_list","chats":5,"chat_id":")" + std::string(5000, 'x') + R"("})"),
        text(R"({"type":"no_such_tag","project_id":"p1"})"), // no page event
        text(R"({"type":"dir_listing_x"} trailing)"),        // not JSON
        text(R"({"type":7})"),                               // the tag is no text
        text(R"({"type":"directory_listing","x":1})"),       // a message the page never sees
        msg(WsMessage::closing()),
    }));
    EXPECT_FALSE(state->pending_new_session.take()) << "the new session's wait outlived the link";
    const std::vector<std::string> expected = {
        R"(zuvo:unreadable-answer {"event":"zuvo:git-status","ids":{"project_id":"p1"},"type":"git_status_result"})",
        R"(zuvo:unreadable-answer {"event":"zuvo:project-file-list","ids":{},"type":"project_file_list"})",
        R"(zuvo:unreadable-answer {"event":"zuvo:chat-list","ids":{},"type":"chat_list"})",
        R"(zuvo:disconnected {"category":"server_close","reason":"connection closed"})",
    };
    EXPECT_EQ(events->events, expected);
}

// Every end of the connection is reported while the connection is still the current one; an
// older reader leaves a newer connection alone and says nothing, not even what it read.
TEST_F(ReaderTest, EveryEndIsReportedOnlyWhileTheConnectionIsCurrent) {
    struct Case {
        const char* name;
        ScriptItem last;
        std::string event;
    };
    const std::vector<Case> cases = {
        {"close frame", msg(WsMessage::closing()),
         R"(zuvo:disconnected {"category":"server_close","reason":"connection closed"})"},
        {"read error", failure("connection reset by peer"),
         R"(zuvo:disconnected {"category":"socket_error","reason":"connection lost: connection reset by peer"})"},
        {"end without a close frame", end_of_stream(),
         R"(zuvo:disconnected {"category":"socket_error","reason":"connection lost: connection ended without a close frame"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool current : {true, false}) {
            events->events.clear();
            const auto g = state->begin_attempt();
            auto slot = std::make_shared<Slot>(current ? 7 : 8);
            ASSERT_TRUE(state->install_connection(slot, g));
            EXPECT_TRUE(read({binary(frame(1, 1, "x")), c.last}));
            if (current) {
                EXPECT_EQ(events->events, (std::vector<std::string>{output(1, "x"), c.event}));
                EXPECT_EQ(state->connection(), nullptr);
                EXPECT_EQ(slot->aborted, 1); // its keep-alive and writer end with it
            } else {
                EXPECT_EQ(events->events, std::vector<std::string>{});
                EXPECT_EQ(state->connection(), slot);
                EXPECT_EQ(slot->aborted, 0); // a newer connection is left alone
            }
        }
    }
}

// An aborted reader runs none of its end steps: the slot and the user interface stay as they
// are.
TEST_F(ReaderTest, AbortedReaderLeavesSlotAndEventsAlone) {
    const auto g = state->begin_attempt();
    state->install_connection(std::make_shared<Slot>(7), g);
    asio::io_context io;
    auto queues = PrioritySink::spawn(io.get_executor(), std::make_unique<RecordingSink>(wire));
    auto& writer = queues.second;
    auto reader = spawn_reader(
        io.get_executor(), env(),
        std::make_unique<ScriptedStream>(std::deque<ScriptItem>{binary(frame(1, 1, "x"))}, true),
        queues.first, 7);
    std::optional<std::optional<bool>> ended;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer t(io, 20ms);
            co_await t.async_wait(asio::use_awaitable);
            reader.abort();
            ended = co_await reader.wait_for(5s);
            writer.abort();
        },
        asio::detached);
    io.run();
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_FALSE(**ended);
    EXPECT_EQ(events->events, std::vector<std::string>{output(1, "x")});
    EXPECT_NE(state->connection(), nullptr);
}

// Dispatches that write files leave the reader's thread for the blocking pool and still keep
// their place in the order of events.
TEST_F(ReaderTest, FileWritingDispatchRunsOnTheBlockingPoolInOrder) {
    const auto g = state->begin_attempt();
    state->install_connection(std::make_shared<Slot>(7), g);
    const std::string cluster =
        R"({"type":"cluster_status","cluster":{"node_id":"11111111-2222-4333-8444-555555555555","peers":[]}})";
    EXPECT_TRUE(
        read({binary(frame(1, 1, "a")), text(cluster), binary(frame(1, 2, "b")), end_of_stream()},
             true));
    ASSERT_EQ(events->events.size(), 4u);
    EXPECT_EQ(events->events[0], output(1, "a"));
    EXPECT_EQ(events->events[1].rfind("zuvo:cluster-status ", 0), 0u);
    EXPECT_EQ(events->events[2], output(2, "b"));
    EXPECT_EQ(events->events[3].rfind("zuvo:disconnected ", 0), 0u);
    EXPECT_NE(events->threads[1], events->threads[0]);
    EXPECT_EQ(events->threads[2], events->threads[0]);
}

// The keep-alive task on its 15 s grid: missed ticks are taken back to back, each judged
// before its Ping goes on the priority queue; it ends quietly once the writer is gone.
TEST_F(ReaderTest, KeepaliveTicksPingAndEndsWhenTheWriterIsGone) {
    state->last_pong_ms = now - 40'500;
    asio::io_context io;
    auto queues = PrioritySink::spawn(io.get_executor(), std::make_unique<RecordingSink>(wire));
    auto& sink = queues.first;
    auto& writer = queues.second;
    // Started 30 s ago: two ticks are due at once, the third in 15 s.
    auto task = ConnectionTask::spawn(
        io.get_executor(),
        run_keepalive(env(), sink, std::chrono::steady_clock::now() - 30s - 5ms));
    std::optional<std::optional<bool>> first, second;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer t(io, 50ms);
            co_await t.async_wait(asio::use_awaitable);
            task.abort();
            first = co_await task.wait_for(5s);
            // With the writer gone, the first Ping fails and the task ends by itself.
            writer.abort();
            co_await writer.wait_for(5s);
            auto again = ConnectionTask::spawn(
                io.get_executor(),
                run_keepalive(env(), sink, std::chrono::steady_clock::now() - 15s));
            second = co_await again.wait_for(5s);
        },
        asio::detached);
    io.run();
    ASSERT_EQ(wire->sent.size(), 2u);
    EXPECT_EQ(wire->sent[0], WsMessage::ping());
    EXPECT_EQ(wire->sent[1], WsMessage::ping());
    ASSERT_TRUE(first && *first);
    EXPECT_FALSE(**first); // aborted while waiting for the third tick
    ASSERT_TRUE(second && *second);
    EXPECT_TRUE(**second); // ended by itself
    EXPECT_EQ(events->events,
              (std::vector<std::string>{R"(zuvo:connection-stale {"seconds":40})",
                                        R"(zuvo:connection-stale {"seconds":40})",
                                        R"(zuvo:connection-stale {"seconds":40})"}));
    EXPECT_TRUE(state->stale.load());
}

// A reader whose connection is not installed yet reads nothing until it is told to start, and
// ends without reading when it is told not to.
TEST_F(ReaderTest, AReaderWaitsForItsConnectionToBeInstalled) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        events->events.clear();
        asio::io_context io;
        auto queues = PrioritySink::spawn(io.get_executor(), std::make_unique<RecordingSink>(wire));
        auto [go, start] = util::make_oneshot<bool>(io.get_executor());
        auto reader = spawn_reader(
            io.get_executor(), env(),
            std::make_unique<ScriptedStream>(
                std::deque<ScriptItem>{binary(frame(1, 1, "x")), end_of_stream()}, false),
            queues.first, 7, std::move(start));
        std::optional<std::optional<bool>> ended;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                asio::steady_timer t(io, 20ms);
                co_await t.async_wait(asio::use_awaitable);
                EXPECT_TRUE(events->events.empty()); // nothing read yet
                if (installed) {
                    const auto g = state->begin_attempt();
                    state->install_connection(std::make_shared<Slot>(7), g);
                    go.send(true);
                } else {
                    go = util::OneshotSender<bool>{}; // dropped unsent
                }
                ended = co_await reader.wait_for(5s);
                queues.second.abort();
            },
            asio::detached);
        io.run();
        ASSERT_TRUE(ended && *ended);
        if (installed)
            EXPECT_EQ(events->events.front(), output(1, "x"));
        else
            EXPECT_TRUE(events->events.empty());
    }
}

// A page that takes events only when the test lets it. `drop_waiting` lets it go on as the
// window's sink does.
struct BehindPage : EventSink {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<std::function<void()>> waiting;
    bool open = false;
    int dropped = 0;
    void emit(std::string name, boost::json::value payload) override {
        std::lock_guard lock(m);
        events.push_back(name + " " + boost::json::serialize(payload));
    }
    void when_ready(std::function<void()> ready) override {
        {
            std::lock_guard lock(m);
            if (!open) {
                waiting.push_back(std::move(ready));
                return;
            }
        }
        ready();
    }
    void release() {
        std::vector<std::function<void()>> go;
        {
            std::lock_guard lock(m);
            go.swap(waiting);
        }
        for (auto& f : go)
            f();
    }
    void drop_waiting() override {
        {
            std::lock_guard lock(m);
            ++dropped;
        }
        release();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(m);
        return events;
    }
};

// The reader over a real connection to the fake daemon, with a page that takes nothing.
class PausedReaderTest : public DaemonTest {
protected:
    std::shared_ptr<AppState> state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
    std::shared_ptr<BehindPage> page = std::make_shared<BehindPage>();
    FakeHost fake;
    std::unique_ptr<FakeDaemon> d = daemon(R"({"connections": [[{"auth": {"token": "tok"}}]], "default": []})",
                                           DaemonOptions{"127.0.0.1", {}, true});
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};
    std::shared_ptr<PrioritySink> sink;
    std::optional<ConnectionTask> reader, writer;

    void start(std::chrono::steady_clock::duration page_wait) {
        fake.home = tmp.path();
        auto conn =
            asio::co_spawn(
                io, connect_and_auth(env, "tok", "127.0.0.1", d->port(), std::nullopt, false),
                asio::use_future)
                .get();
        ASSERT_TRUE(conn) << conn.error().message();
        ASSERT_TRUE(state->install_connection(std::make_shared<Slot>(7), state->begin_attempt()));
        TaskEnv task{state, page, std::make_shared<const Host>(fake.host()),
                     [] { return std::uint64_t{4242}; }, false};
        task.page_wait = page_wait;
        auto queues = PrioritySink::spawn(io.get_executor(), std::move(conn->sink));
        sink = queues.first;
        writer.emplace(std::move(queues.second));
        reader.emplace(spawn_reader(io.get_executor(), task, std::move(conn->stream), sink, 7));
    }
    void TearDown() override {
        if (reader) {
            auto done = asio::co_spawn(
                io,
                [this]() -> asio::awaitable<void> {
                    reader->abort();
                    writer->abort();
                    co_await reader->wait_for(2s);
                    co_await writer->wait_for(2s);
                },
                asio::use_future);
            done.wait_for(5s);
        }
        work.reset();
        io.stop();
        thread.join();
    }
    // Polls `ok` for up to 10 s.
    static bool eventually(const std::function<bool()>& ok) {
        for (int i = 0; i < 1000 && !ok(); ++i)
            std::this_thread::sleep_for(10ms);
        return ok();
    }
};

const std::string session_list = R"({"type":"session_list","sessions":[]})";

// While the page takes nothing, the reader keeps reading: the daemon's ping is answered and
// the pong of our own ping is seen, while the message read meanwhile waits; once the page has
// room it arrives, in order, and the end of the connection after it.
TEST_F(PausedReaderTest, PingsAndPongsGoOnWhileThePageIsBehind) {
    start(std::chrono::hours(1));
    ASSERT_EQ(d->command(R"({"push": )" + session_list + "}").rfind("DONE", 0), 0u);
    ASSERT_EQ(d->command(R"({"steps": [{"ping": "p1"}]})").rfind("DONE", 0), 0u);
    EXPECT_TRUE(eventually([&] {
        return d->log().find(R"("kind":"pong","data":"cDE=")") != std::string::npos;
    })) << d->log();
    asio::post(io, [this] {
        asio::co_spawn(
            io,
            [s = sink]() -> asio::awaitable<void> {
                co_await s->send_priority(WsMessage::ping("k"));
            },
            asio::detached);
    });
    EXPECT_TRUE(eventually([&] { return state->last_pong_ms.load() == 4242; }));
    EXPECT_TRUE(page->seen().empty());
    EXPECT_EQ(page->dropped, 0);

    {
        std::lock_guard lock(page->m);
        page->open = true;
    }
    page->release();
    EXPECT_TRUE(eventually([&] { return !page->seen().empty(); }));
    const auto closed = d->command(R"({"close": {"code": 1000, "reason": "bye"}})");
    ASSERT_EQ(closed.rfind("DONE", 0), 0u) << closed << "\n" << d->log();
    EXPECT_TRUE(eventually([&] { return page->seen().size() == 2; }));
    EXPECT_EQ(
        page->seen(),
        (std::vector<std::string>{
            R"(zuvo:session-list {"sessions":[]})",
            R"(zuvo:disconnected {"category":"server_close","reason":"connection closed"})"}));
}

// A page that takes nothing for the whole wait: what waits for it is dropped, the attached
// session's terminal is told to resynchronise, and the reader goes on with what it read.
TEST_F(PausedReaderTest, APageThatTakesNothingIsDroppedAfterTheWait) {
    const auto id = protocol::parse_uuid(sid);
    state->mark_attached(*id);
    start(300ms);
    ASSERT_EQ(d->command(R"({"push": )" + session_list + "}").rfind("DONE", 0), 0u);
    EXPECT_TRUE(eventually([&] { return page->seen().size() >= 2; }));
    const auto seen = page->seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], R"(zuvo:resync-required {"session_id":")" + sid + R"("})");
    EXPECT_EQ(seen[1], R"(zuvo:session-list {"sessions":[]})");
    EXPECT_GE(page->dropped, 1);
}

// A stream whose items can run a step just before they are given (a page that gets room at
// the very moment a message is read).
class HookedStream final : public MessageStream {
public:
    struct Item {
        std::optional<util::Result<WsMessage>> item;
        std::function<void()> before;
    };
    explicit HookedStream(std::deque<Item> items) : items_(std::move(items)) {}
    asio::awaitable<std::optional<util::Result<WsMessage>>> next() override {
        if (items_.empty())
            co_return std::nullopt;
        auto it = std::move(items_.front());
        items_.pop_front();
        if (it.before)
            it.before();
        co_return std::move(it.item);
    }

private:
    std::deque<Item> items_;
};

// Room for the page and a message read while the reader waits for it come in the same turn:
// the reader takes both, reads on and hands everything over in order (it neither waits for a
// room that already came nor loses the message).
TEST_F(ReaderTest, RoomAndAMessageArrivingTogetherAreBothTaken) {
    state->install_connection(std::make_shared<Slot>(7), state->begin_attempt());
    auto page = std::make_shared<BehindPage>();
    auto open_page = [page] {
        {
            std::lock_guard lock(page->m);
            page->open = true;
        }
        page->release();
    };
    std::deque<HookedStream::Item> items;
    items.push_back({util::Result<WsMessage>(WsMessage::text(session_list)), open_page});
    items.push_back({util::Result<WsMessage>(WsMessage::text(session_list)), {}});
    TaskEnv task{state, page, std::make_shared<const Host>(fake.host()),
                 [] { return std::uint64_t{1}; }, false};
    task.page_wait = std::chrono::hours(1);
    asio::io_context io;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto [sink, writer] = PrioritySink::spawn(co_await asio::this_coro::executor,
                                                      std::make_unique<RecordingSink>(wire));
            co_await run_reader(task, std::make_unique<HookedStream>(std::move(items)), sink, 7);
            done = true;
            sink.reset();
            co_await writer.wait_for(1s);
        },
        asio::detached);
    io.run_for(5s);
    EXPECT_TRUE(done);
    const auto seen = page->seen();
    ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0], R"(zuvo:session-list {"sessions":[]})");
    EXPECT_EQ(seen[1], R"(zuvo:session-list {"sessions":[]})");
    EXPECT_EQ(seen[2].rfind("zuvo:disconnected", 0), 0u);
    EXPECT_EQ(page->dropped, 0);
}

} // namespace
} // namespace zuvo::app::ws
