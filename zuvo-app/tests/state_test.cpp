/*
 * Checks the shared state around a daemon connection: which connection is current, who is waiting
 * for an answer, and the saved profiles. Connections are ordered by generation: begin_attempt
 * hands out a number, install_connection refuses a connection whose number has been overtaken, and
 * clearing by number leaves a newer connection alone. Waiters are the sending halves of one-shot
 * channels stored in the state, while the tests await the receiving halves in a coroutine driven
 * by run(). Profile changes go through update_profiles, which is also tried from several threads
 * at once.
 */
#include "state/state.hpp"
#include "support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace zuvo::app {
namespace state_test {

namespace asio = boost::asio;

// A connection that records which of its tasks were stopped.
class FakeConnection final : public LiveConnection {
public:
    explicit FakeConnection(std::uint64_t g) : g_(g) {}
    std::uint64_t generation() const override { return g_; }
    void abort_tasks() override { ++aborted; }
    asio::awaitable<util::Result<void>> send_text(std::string) override {
        co_return util::Result<void>{};
    }
    // A count rather than a flag, so that a connection stopped twice would also fail the checks
    // for 1.
    int aborted = 0;

private:
    std::uint64_t g_;
};

class StateTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so generations and waiters do not carry over
    // from one test to the next.
    AppState state{{}};
};

TEST_F(StateTest, StartsEmptyAndCannotSend) {
    EXPECT_EQ(state.generation(), 0u);
    EXPECT_EQ(state.connection(), nullptr);
    auto r = state.require_connection();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not connected to daemon");
    state.clear_connection(); // nothing to clear
    // The number matches the starting generation of 0, but with nothing installed the call must
    // still report that it cleared nothing.
    EXPECT_FALSE(state.clear_connection_if_current(0));
}

TEST_F(StateTest, OverlappingAttemptsTheLaterOneWins) {
    // Both numbers are taken before either connection is installed, as when a second attempt
    // starts while the first is still under way.
    const auto first = state.begin_attempt();
    const auto second = state.begin_attempt();
    EXPECT_LT(first, second);
    auto b = std::make_shared<FakeConnection>(second);
    auto a = std::make_shared<FakeConnection>(first);
    EXPECT_TRUE(state.install_connection(b, second));
    // The earlier attempt finishes last: refused, its tasks stopped, the later one untouched.
    EXPECT_FALSE(state.install_connection(a, first));
    EXPECT_EQ(a->aborted, 1);
    EXPECT_EQ(b->aborted, 0);
    EXPECT_EQ(state.connection(), b);
}

TEST_F(StateTest, DisconnectDuringAnAttemptSupersedesIt) {
    const auto g = state.begin_attempt();
    // Moves the current generation past g before c arrives, so the install below is refused. No
    // connection is installed yet for clear_connection to stop.
    state.bump_generation();
    state.clear_connection();
    auto c = std::make_shared<FakeConnection>(g);
    EXPECT_FALSE(state.install_connection(c, g));
    EXPECT_EQ(state.connection(), nullptr);
    // A refused connection has its tasks stopped by install_connection itself, so the caller need
    // not do it.
    EXPECT_EQ(c->aborted, 1);
}

TEST_F(StateTest, ReplacingAConnectionStopsTheOldOneAndItsReaderCannotClearTheNew) {
    const auto g1 = state.begin_attempt();
    auto old_conn = std::make_shared<FakeConnection>(g1);
    ASSERT_TRUE(state.install_connection(old_conn, g1));
    const auto g2 = state.begin_attempt();
    auto new_conn = std::make_shared<FakeConnection>(g2);
    ASSERT_TRUE(state.install_connection(new_conn, g2));
    // The second install stopped the old connection; the test never cleared it.
    EXPECT_EQ(old_conn->aborted, 1);
    // The old connection's reader ends late: nothing happens to the new one.
    EXPECT_FALSE(state.clear_connection_if_current(g1));
    EXPECT_EQ(state.connection(), new_conn);
    // Its own reader ending clears it and stops its other tasks.
    EXPECT_TRUE(state.clear_connection_if_current(g2));
    EXPECT_EQ(new_conn->aborted, 1);
    EXPECT_EQ(state.connection(), nullptr);
}

TEST_F(StateTest, ClearStopsTheInstalledConnection) {
    const auto g = state.begin_attempt();
    auto c = std::make_shared<FakeConnection>(g);
    ASSERT_TRUE(state.install_connection(c, g));
    state.clear_connection();
    EXPECT_EQ(c->aborted, 1);
    EXPECT_EQ(state.connection(), nullptr);
}

// Runs a coroutine to its end.
template <class F> void run(F body) {
    asio::io_context io;
    std::exception_ptr error;
    // An exception from the body arrives here as a pointer and is rethrown once the loop has
    // ended, so the calling test sees it. The parameter body must outlive io.run(), because a
    // lambda coroutine reads its captures from the lambda object each time it resumes.
    asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error)
        std::rethrow_exception(error);
}

// Turns three outcomes into text so that one comparison covers them: an empty optional is a
// channel closed without a value, otherwise it is success or the error's message.
std::string text_of(const std::optional<util::Result<void>>& r) {
    if (!r)
        return "<closed>";
    return *r ? "<ok>" : r->error().message();
}

TEST_F(StateTest, RedirectGoesToTheFirstWaiterOnly) {
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [ns_tx, ns_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        auto [kill_tx, kill_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_new_session.put(std::move(ns_tx));
        state.pending_kill_session.put(std::move(kill_tx));
        // Both slots are filled, and the new-session waiter is served first. A redirect travels as
        // an error whose message is "redirect:" followed by the address.
        EXPECT_TRUE(state.offer_redirect("10.0.0.2:9178"));
        auto got = co_await ns_rx.receive();
        // The ASSERT macros use a plain return, which a coroutine does not allow, so the check is
        // repeated with co_return before the result is dereferenced.
        EXPECT_TRUE(got && !*got);
        if (!(got && !*got))
            co_return;
        EXPECT_EQ(got->error().message(), "redirect:10.0.0.2:9178");
        // kill_session still waits; the next redirect reaches it.
        EXPECT_TRUE(state.offer_redirect("h:1"));
        EXPECT_EQ(text_of(co_await kill_rx.receive()), "redirect:h:1");
        EXPECT_FALSE(state.offer_redirect("h:1")); // nobody waits: the caller emits an event
    });
}

TEST_F(StateTest, ErrorGoesToEveryProjectWaiterAndToNewSessionOnlyWhenAsked) {
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [ns_tx, ns_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        auto [c_tx, c_rx] = util::make_oneshot<util::Result<void>>(ex);
        auto [d_tx, d_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_new_session.put(std::move(ns_tx));
        state.pending_create_project.put(std::move(c_tx));
        state.pending_delete_project.put(std::move(d_tx));
        // The result counts the waiters that got the error. Create and delete make 2, and false
        // leaves the new-session waiter in place.
        EXPECT_EQ(state.offer_error("boom", false), 2);
        EXPECT_EQ(text_of(co_await c_rx.receive()), "boom");
        EXPECT_EQ(text_of(co_await d_rx.receive()), "boom");
        // The first call used up both project waiters, so new session is the only one left and the
        // count is 1.
        EXPECT_EQ(state.offer_error("again", true), 1);
        auto ns = co_await ns_rx.receive();
        EXPECT_TRUE(ns && !*ns);
        if (!(ns && !*ns))
            co_return;
        EXPECT_EQ(ns->error().message(), "again");
    });
}

TEST_F(StateTest, NewerWaiterClosesTheOlderOneAndStrangersCompleteNothing) {
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [old_tx, old_rx] = util::make_oneshot<util::Result<void>>(ex);
        auto [new_tx, new_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_update_project.put(std::move(old_tx));
        // The slot holds one sender, so this put drops the earlier one, whose receiver then ends
        // without a value.
        state.pending_update_project.put(std::move(new_tx));
        EXPECT_EQ(text_of(co_await old_rx.receive()), "<closed>");
        EXPECT_TRUE(state.pending_update_project.complete(util::Result<void>{}));
        EXPECT_EQ(text_of(co_await new_rx.receive()), "<ok>");

        auto [chunk_tx, chunk_rx] = util::make_oneshot<util::Result<FsChunkReply>>(ex);
        state.pending_fs_chunks.insert("req-1", std::move(chunk_tx));
        // An unknown id is refused and leaves the waiting entry alone, hence the size of 1 below.
        // Completing req-1 removes its entry and delivers the bytes 7 and 8.
        EXPECT_FALSE(state.pending_fs_chunks.complete("req-2", FsChunkReply{{1}, 1, true}));
        EXPECT_EQ(state.pending_fs_chunks.size(), 1u);
        EXPECT_TRUE(state.pending_fs_chunks.complete("req-1", FsChunkReply{{7, 8}, 2, true}));
        auto chunk = co_await chunk_rx.receive();
        EXPECT_TRUE(chunk && *chunk);
        if (!(chunk && *chunk))
            co_return;
        EXPECT_EQ((*chunk)->data, (std::vector<std::uint8_t>{7, 8}));
        EXPECT_EQ(state.pending_fs_chunks.size(), 0u);
    });
}

TEST(StateProfiles, UpdateChangesAndSavesUnderOneLockOrNotAtAll) {
    testing::TempDir dir;
    testing::FakeHost fake;
    // Set before create, so that the state and the later load_profiles use the same file in the
    // temporary folder.
    fake.env["ZUVO_PROFILES_PATH"] = (dir / "p.json").string();
    auto state = AppState::create(fake.host());
    EXPECT_TRUE(state->profiles().empty());
    auto add = [](std::string name) {
        // The name is captured by copy because the returned lambda outlives the parameter of add.
        return [name](std::vector<ConnectionProfile>& list) -> util::Result<void> {
            list.push_back(ConnectionProfile{name, {}, {}, "t"});
            return {};
        };
    };
    ASSERT_TRUE(state->update_profiles(fake.host(), add("a")));
    auto refused = state->update_profiles(
        fake.host(), [](std::vector<ConnectionProfile>& list) -> util::Result<void> {
            // Empties the list before failing, so the size of 1 afterwards proves that a refused
            // change leaves no trace in the state, even when it had already altered the list it
            // was given.
            list.clear();
            return util::Error::msg("no such profile");
        });
    EXPECT_FALSE(refused);
    EXPECT_EQ(state->profiles().size(), 1u);

    // Concurrent writers: every change reaches the file, none is lost.
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads are starting. The
    // state and the fake host are shared by reference, so the joins must come before either is
    // destroyed.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&, i] { (void)state->update_profiles(fake.host(), add(std::to_string(i))); });
    for (auto& t : threads)
        t.join();
    auto names = [](const std::vector<ConnectionProfile>& list) {
        std::vector<std::string> out;
        for (const auto& p : list)
            out.push_back(p.name);
        return out;
    };
    // The threads may run in any order, so the file is compared with the list in memory rather
    // than with a fixed sequence. The order of names must agree too.
    EXPECT_EQ(names(load_profiles(fake.host())), names(state->profiles()));
    // One profile from the first add plus eight from the threads; a lost update would leave fewer.
    EXPECT_EQ(state->profiles().size(), 9u);
}

} // namespace
} // namespace zuvo::app
