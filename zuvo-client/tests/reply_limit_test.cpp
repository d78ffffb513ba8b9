// A request whose reply is due at once ends when the daemon never answers it; a wait the daemon
// paces itself (team wait) is not cut short by that limit.
#include "commands/team.hpp"
#include "connection/connect.hpp"
#include "mcp/team_tools.hpp"
#include "support/fake_daemon.hpp"
#include "support/support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace zuvo::client {
namespace reply_limit_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Goes both into the daemon's script, as {0}, and into the environment of the tool call, so the
// two sides agree on the team.
constexpr const char* team = "11111111-2222-3333-4444-555555555555";
constexpr const char* me = "66666666-7777-8888-9999-aaaaaaaaaaaa";

// Runs one coroutine to its end on its own io_context. run() returns once no work is left, so
// get() does not block; it returns the value or rethrows what the coroutine threw.
template <class T> T run(asio::awaitable<T> a) {
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(a), asio::use_future);
    io.run();
    return f.get();
}

// The parse result is dereferenced unchecked, so the text must be a well-formed UUID.
protocol::Uuid uuid(const char* text) {
    return *protocol::parse_uuid(text);
}

TEST(ReplyLimit, SilentDaemonEndsTheCommandAndTheTool) {
    test::TempDir tmp;
    // The script has one list per connection, in the order the commands below connect. Doubled
    // braces are fmt's escape for a single one. The first two connections get a request and no
    // answer; the third is answered after 700 ms.
    test::FakeDaemon daemon(tmp.path(), fmt::format(R"({{"connections": [
        [{{"auth": {{}}}}, {{"expect": "list_teams"}}, {{"expect_close": {{}}}}],
        [{{"auth": {{}}}}, {{"expect": {{"type": "get_team_roster", "team_id": "{0}"}}}},
         {{"expect_close": {{}}}}],
        [{{"auth": {{}}}}, {{"expect": "team_wait"}}, {{"wait": 700}},
         {{"send": {{"type": "team_wait_result", "team_id": "{0}", "completed_workers": [],
                    "pending_workers": [], "timed_out": true}}}}, {{"expect_close": {{}}}}]
    ]}})",
                                                         team));
    connect::Limits limits;
    // Well under the script's 700 ms, so the third command could not succeed if this limit applied
    // to it.
    limits.reply = 250ms;
    std::ostringstream out, err;
    std::istringstream in;
    Console console{out, err, in};

    // zuvo team ls
    auto listed = run([&]() -> asio::awaitable<BodyResult> {
        auto c = co_await connect::connect_and_auth_full("127.0.0.1", daemon.port(), "t", false,
                                                         limits);
        if (!c)
            co_return c.error();
        co_return co_await run_team_command(team_action::Ls{}, c->connection, console);
    }());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "no answer from the daemon within 250 ms");

    // The team_status tool of the team MCP server.
    ::setenv("ZUVO_TEAM_ID", team, 1);
    ::setenv("ZUVO_SESSION_ID", me, 1);
    ::setenv("ZUVO_TEAM_ROLE", "leader", 1);
    mcp::Settings settings{"127.0.0.1", daemon.port(), "t", false};
    // The tool opens its own connection, so it takes the limit from its settings instead of the
    // Limits value above.
    settings.reply_limit = 250ms;
    auto status = run(mcp::handle_tool_call("team_status", boost::json::object{}, settings));
    ::unsetenv("ZUVO_TEAM_ID");
    ::unsetenv("ZUVO_SESSION_ID");
    ::unsetenv("ZUVO_TEAM_ROLE");
    // Checked after the variables are cleared, because a failed ASSERT returns at once and would
    // leave them set for later tests.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "no answer from the daemon within 250 ms");

    // zuvo team wait: its reply comes when the daemon's own wait ends, past the limit.
    auto waited = run([&]() -> asio::awaitable<BodyResult> {
        // Uses the same 250 ms limits as the first command, so the different outcome comes from
        // the kind of request.
        auto c = co_await connect::connect_and_auth_full("127.0.0.1", daemon.port(), "t", false,
                                                         limits);
        if (!c)
            co_return c.error();
        co_return co_await run_team_command(team_action::Wait{uuid(team)}, c->connection,
                                            console);
    }());
    ASSERT_TRUE(waited) << waited.error().report();
    // The scripted result carries no wait id, so a question mark is printed in its place. The
    // failed listing wrote nothing to the shared stream.
    EXPECT_EQ(out.str(), "timed out; resume with --wait-id ?\n");
    EXPECT_EQ(daemon.finish(), 0) << daemon.errors();
}

} // namespace
} // namespace zuvo::client
