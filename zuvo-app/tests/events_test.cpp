#include "ws/events.hpp"

#include "profiles.hpp"
#include "support.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/value_writer.hpp>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace zuvo::app::ws {
namespace {

namespace asio = boost::asio;
using testing::FakeHost;
using testing::TempDir;

// Events as "name payload-text", in order; `on_emit` runs before each is recorded.
struct RecordingSink : EventSink {
    std::vector<std::string> events;
    std::function<void(const std::string&)> on_emit;
    void emit(std::string name, boost::json::value payload) override {
        if (on_emit)
            on_emit(name);
        events.push_back(name + " " + boost::json::serialize(payload));
    }
    void when_ready(std::function<void()> ready) override { ready(); }
};

const std::string sid = "6f1c2a4e-0000-4000-8000-000000000001";
const std::string sid2 = "6f1c2a4e-0000-4000-8000-000000000002";
std::string session_json(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id +
           R"(","mode":"pty","working_dir":"/w","created_at":"2026-12-01T10:00:00Z",)"
           R"("last_active":"2026-12-01T10:00:00Z","attached_clients":0)" +
           extra + "}";
}
// The session record as the writer gives it back (keys in byte order).
std::string session_out(const std::string& id, const std::string& extra = "") {
    auto v = protocol::from_str<protocol::ServerMessage>(
        R"({"type":"session_created","session":)" + session_json(id, extra) + "}");
    return boost::json::serialize(
        protocol::to_json_value(std::get<protocol::msg::SessionCreated>(v.value()).session));
}

class EventsTest : public ::testing::Test {
protected:
    TempDir tmp;
    FakeHost fake;
    Host host;
    AppState state{{}};
    RecordingSink sink;
    std::vector<std::pair<std::uint64_t, std::string>> answers;
    EventContext ctx{state, sink, host};

    void SetUp() override {
        fake.home = tmp.path();
        fake.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
        fake.env["XDG_DATA_HOME"] = (tmp / "data").string();
        host = fake.host();
        ctx.generation = 7;
        ctx.answer = [this](std::uint64_t g, std::string json) {
            answers.emplace_back(g, std::move(json));
        };
        ctx.artifact_dir = [this]() -> util::Result<std::filesystem::path> {
            return tmp / "dl";
        };
    }

    void feed(const std::string& text) {
        auto m = protocol::from_str<protocol::ServerMessage>(text);
        ASSERT_TRUE(m) << m.error().message << " in " << text;
        dispatch_event(ctx, std::move(m.value()));
    }

    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> out;
    };
    void run_table(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            sink.events.clear();
            feed(c.in);
            EXPECT_EQ(sink.events, c.out);
        }
    }
};

// Runs a coroutine body on a private io_context.
template <class F> void run_async(F body) {
    asio::io_context io;
    std::exception_ptr error;
    asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error)
        std::rethrow_exception(error);
}

TEST(EventTable, EveryVariantHasExactlyOneLine) {
    auto positions = routed_positions();
    std::sort(positions.begin(), positions.end());
    std::vector<std::size_t> all(std::variant_size_v<protocol::ServerMessageVariant>);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(positions, all);
}

TEST_F(EventsTest, ConnectionLevelMessages) {
    run_table({
        {"redirect without waiter", R"({"type":"redirect","leader_address":"10.0.0.1:9178"})",
         {R"(zuvo:redirect {"leader_address":"10.0.0.1:9178"})"}},
        {"error shown", R"({"type":"error","message":"boom"})",
         {R"(zuvo:error {"message":"boom"})"}},
        {"cluster-mode error hidden", R"({"type":"error","message":"not in cluster mode"})", {}},
        {"other cluster-mode text hidden",
         R"({"type":"error","message":"cluster mode not enabled"})", {}},
        {"cluster-mode text inside another is shown",
         R"({"type":"error","message":"x not in cluster mode"})",
         {R"(zuvo:error {"message":"x not in cluster mode"})"}},
        {"client notice is the record itself",
         R"({"type":"client_notice","notice":{"level":"warning","code":"cluster_owner_lookup","message":"owner unknown"}})",
         {R"(zuvo:client-notice {"code":"cluster_owner_lookup","level":"warning","message":"owner unknown"})"}},
        {"keepalive ack unrouted", R"({"type":"keepalive_ack"})", {}},
        {"unknown tag", R"({"type":"no_such_message","x":1})", {}},
        {"auth result dropped", R"({"type":"auth_result","success":true})", {}},
        {"output as text is unrouted",
         R"({"type":"output","session_id":")" + sid + R"(","data":"hi","seq":3})", {}},
    });
}

TEST_F(EventsTest, RedirectGoesToTheFirstWaiterOnlyAndThenNoEvent) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [del_tx, del_rx] = util::make_oneshot<util::Result<void>>(ex);
        auto [kill_tx, kill_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_delete_project.put(std::move(del_tx));
        state.pending_kill_session.put(std::move(kill_tx), sid);
        feed(R"({"type":"redirect","leader_address":"10.0.0.9:9178"})");
        EXPECT_TRUE(sink.events.empty());
        auto got = co_await del_rx.receive();
        EXPECT_TRUE(got && !*got && got->error().message() == "redirect:10.0.0.9:9178");
        // The kill command still waits for its own session.
        feed(R"({"type":"session_killed","session_id":")" + sid + R"("})");
        auto killed = co_await kill_rx.receive();
        EXPECT_TRUE(killed && *killed);
    });
}

TEST_F(EventsTest, ErrorNamingASessionSparesTheNewSessionWaiter) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [ns_tx, ns_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        auto [cp_tx, cp_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_new_session.put(std::move(ns_tx));
        state.pending_create_project.put(std::move(cp_tx));
        feed(R"({"type":"error","message":"session )" + sid + R"( not found"})");
        auto cp = co_await cp_rx.receive();
        EXPECT_TRUE(cp && !*cp);
        // 36 dashes are no UUID: this error reaches the waiting new-session command.
        feed(R"({"type":"error","message":"bad ------------------------------------ x"})");
        auto ns = co_await ns_rx.receive();
        EXPECT_TRUE(ns && !*ns && ns->error().message().starts_with("bad -"));
        EXPECT_EQ(sink.events.size(), 2u);
    });
}

TEST(ErrorPolicy, UuidRunsAndClusterTexts) {
    struct Case {
        std::string text;
        bool complete_new_session, emit;
    } cases[] = {
        {"", true, true},
        {"not in cluster mode", true, false},
        {"cluster mode not enabled", true, false},
        {"Not in cluster mode", true, true},
        {"session " + sid + " gone", false, true},
        {"session " + sid + "0 gone", true, true}, // a 37-byte run
        {"id=" + sid, false, true},                // "=" separates
        {"id:" + std::string(36, '-'), true, true},
        {"\xC3\xA9" + sid + "\xC3\xA9", false, true}, // non-ASCII separates
        {"6F1C2A4E-0000-4000-8000-000000000001", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = server_error_policy(c.text);
        EXPECT_EQ(p.complete_new_session, c.complete_new_session);
        EXPECT_EQ(p.emit_error, c.emit);
    }
}

TEST_F(EventsTest, SessionAndTerminalMessages) {
    run_table({
        {"pty resize boundary without request id",
         R"({"type":"pty_resize_boundary","session_id":")" + sid +
             R"(","seq":9,"cols":80,"rows":24})",
         {R"(zuvo:pty-resize-boundary {"cols":80,"request_id":null,"rows":24,"seq":9,"session_id":")" +
          sid + R"("})"}},
        {"resync", R"({"type":"resync_required","session_id":")" + sid + R"(","last_seq":41})",
         {R"(zuvo:resync-required {"last_seq":41,"session_id":")" + sid + R"("})"}},
        {"completed without exit code",
         R"({"type":"session_completed","session_id":")" + sid + R"("})",
         {R"(zuvo:session-completed {"exit_code":null,"session_id":")" + sid + R"("})"}},
        {"login prompt",
         R"({"type":"agent_login_prompt","session_id":")" + sid +
             R"(","provider":"claude","url":"https://x","needs_code":true})",
         {R"(zuvo:agent-login-prompt {"needs_code":true,"provider":"claude","session_id":")" +
          sid + R"(","url":"https://x","user_code":null})"}},
        {"agent idle",
         R"({"type":"agent_idle","session_id":")" + sid + R"(","working_dir":"/w","detail":"d"})",
         {R"(zuvo:agent-idle {"chat_id":null,"detail":"d","session_id":")" + sid +
          R"(","session_name":null,"working_dir":"/w"})"}},
        {"unknown session reads as killed",
         R"({"type":"session_unknown","session_id":")" + sid + R"("})",
         {R"(zuvo:session-killed {"session_id":")" + sid + R"("})"}},
        {"history with absent numbers",
         R"({"type":"session_history","session_id":")" + sid + R"(","lines":["a"],"more":false})",
         {R"(zuvo:session-history {"generation":null,"last_seq":0,"lines":["a"],"more":false,"session_id":")" +
          sid + R"(","start_row":null,"total_rows":null})"}},
        {"terminal opened leaves the cache",
         R"({"type":"terminal_opened","session":)" + session_json(sid) + "}",
         {"zuvo:terminal-opened {\"session\":" + session_out(sid) + "}"}},
        {"export dropped", R"({"type":"session_export","session_id":")" + sid +
                               R"(","filename":"x","content":""})",
         {}},
    });
    EXPECT_TRUE(state.sessions().empty());
}

TEST_F(EventsTest, SessionCacheFollowsTheMessages) {
    feed(R"({"type":"session_list","sessions":[)" + session_json(sid) + "," + session_json(sid2) +
         "]}");
    feed(R"({"type":"session_created","session":)" + session_json(sid) + "}");
    ASSERT_EQ(state.sessions().size(), 3u);
    feed(R"({"type":"session_tags_updated","session_id":")" + sid + R"(","tags":["t"]})");
    feed(R"({"type":"session_claimed","session_id":")" + sid2 + R"(","claimed_by":"me"})");
    auto list = state.sessions();
    EXPECT_EQ(list[0].tags, std::vector<std::string>{"t"});
    EXPECT_TRUE(list[2].tags.empty()); // only the first entry with the id
    EXPECT_EQ(list[1].claimed_by, "me");
    feed(R"({"type":"session_claimed","session_id":")" + sid2 + R"("})");
    EXPECT_EQ(state.sessions()[1].claimed_by, std::nullopt);
    EXPECT_EQ(sink.events.back(),
              R"(zuvo:session-claimed {"claim_id":null,"claimed_by":null,"session_id":")" + sid2 +
                  R"("})");
    feed(R"({"type":"session_updated","session":)" + session_json(sid2, R"(,"name":"n")") + "}");
    EXPECT_EQ(state.sessions()[1].name, "n");
    feed(R"({"type":"attached","session_id":")" + sid + R"("})");
    EXPECT_TRUE(state.is_attached(*protocol::parse_uuid(sid)));
    // One kill removes both entries of the id and its attachment.
    feed(R"({"type":"session_killed","session_id":")" + sid + R"("})");
    ASSERT_EQ(state.sessions().size(), 1u);
    EXPECT_EQ(state.sessions()[0].id.to_string(), sid2);
    EXPECT_FALSE(state.is_attached(*protocol::parse_uuid(sid)));
    // An update for an id not cached appends nothing.
    feed(R"({"type":"session_updated","session":)" + session_json(sid) + "}");
    EXPECT_EQ(state.sessions().size(), 1u);
}

TEST_F(EventsTest, RepliesAreCompletedBeforeTheirEvents) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [ns_tx, ns_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        auto [f_tx, f_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        auto [a_tx, a_rx] = util::make_oneshot<std::vector<std::string>>(ex);
        state.pending_new_session.put(std::move(ns_tx));
        state.pending_session_files.insert("r1", std::move(f_tx));
        state.pending_local_addresses.put(std::move(a_tx));
        std::vector<std::string> seen_at_emit;
        sink.on_emit = [&](const std::string& name) {
            // At each event, its slot is already empty and the cache already changed.
            if (name == "zuvo:session-created")
                seen_at_emit.push_back(fmt::format("{} {}", !state.pending_new_session.take(),
                                                   state.sessions().size()));
            if (name == "zuvo:session-file-saved")
                seen_at_emit.push_back(std::to_string(state.pending_session_files.size()));
            if (name == "zuvo:local-addresses")
                seen_at_emit.push_back(std::to_string(!state.pending_local_addresses.take()));
        };
        // A reply for another request comes first and leaves the waiter alone.
        feed(R"({"type":"session_file_saved","session_id":")" + sid +
             R"(","request_id":"r0","path":"/other"})");
        EXPECT_EQ(state.pending_session_files.size(), 1u);
        feed(R"({"type":"session_created","session":)" + session_json(sid) + "}");
        feed(R"({"type":"session_file_saved","session_id":")" + sid +
             R"(","request_id":"r1","path":"/tmp/x.log"})");
        feed(R"({"type":"local_addresses","addresses":["10.0.0.2"]})");
        // r0 leaves r1 waiting; then each slot is empty when its event goes out.
        EXPECT_EQ(seen_at_emit, (std::vector<std::string>{"1", "true 1", "0", "1"}));
        auto ns = co_await ns_rx.receive();
        EXPECT_TRUE(ns && *ns && **ns == sid);
        auto f = co_await f_rx.receive();
        EXPECT_TRUE(f && *f && **f == "/tmp/x.log");
        auto a = co_await a_rx.receive();
        EXPECT_TRUE(a && *a == std::vector<std::string>{"10.0.0.2"});
        EXPECT_EQ(sink.events.back(), R"(zuvo:local-addresses {"addresses":["10.0.0.2"]})");
    });
}

TEST_F(EventsTest, KillOfAnotherSessionLeavesTheWaiter) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [k_tx, k_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_kill_session.put(std::move(k_tx), sid);
        feed(R"({"type":"session_killed","session_id":")" + sid2 + R"("})");
        EXPECT_EQ(sink.events.size(), 1u);
        feed(R"({"type":"session_unknown","session_id":")" + sid + R"("})");
        auto k = co_await k_rx.receive();
        EXPECT_TRUE(k && *k);
    });
}

TEST_F(EventsTest, FileErrorReachesItsRequest) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [f_tx, f_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        state.pending_session_files.insert("r9", std::move(f_tx));
        feed(R"({"type":"session_file_error","session_id":")" + sid +
             R"(","request_id":"r9","message":"disk full"})");
        auto f = co_await f_rx.receive();
        EXPECT_TRUE(f && !*f && f->error().message() == "disk full");
        EXPECT_EQ(sink.events.back(),
                  R"(zuvo:session-file-error {"message":"disk full","request_id":"r9","session_id":")" +
                      sid + R"("})");
    });
}

const std::string node = "11111111-2222-4333-8444-555555555555";
std::string cluster_json(const std::string& peers) {
    return R"({"type":"cluster_status","cluster":{"node_id":")" + node + R"(","peers":[)" + peers +
           "]}}";
}
std::string node_json(const std::string& address, const std::string& peer,
                      const std::string& addresses) {
    return R"({"id":")" + node + R"(","role":"leader","address":")" + address +
           R"(","peer_address":")" + peer + R"(","addresses":)" + addresses + "}";
}

ConnectionProfile profile(std::string name, std::vector<std::string> addresses) {
    ConnectionProfile p;
    p.name = std::move(name);
    p.addresses = std::move(addresses);
    p.token = "t";
    return p;
}

TEST_F(EventsTest, ClusterAndDaemonControlMessages) {
    run_table({
        {"action ack", R"({"type":"cluster_action_ack","action":"join","ok":true,"message":"m"})",
         {R"(zuvo:cluster-action-ack {"action":"join","message":"m","ok":true})"}},
        {"update ack without node id: two events, null node id in both",
         R"({"type":"daemon_update_ack","ok":false,"message":"m"})",
         {R"(zuvo:daemon-update-ack {"message":"m","node_id":null,"ok":false})",
          R"(zuvo:cluster-action-ack {"action":"update_node_daemon","message":"m","node_id":null,"ok":false})"}},
        {"restart ack", R"({"type":"daemon_restart_ack","node_id":"n1","ok":true,"message":"m"})",
         {R"(zuvo:daemon-restart-ack {"message":"m","node_id":"n1","ok":true})",
          R"(zuvo:cluster-action-ack {"action":"restart_node_daemon","message":"m","node_id":"n1","ok":true})"}},
        {"tls ack", R"({"type":"tls_setup_ack","node_id":"n1","ok":true,"message":"m"})",
         {R"(zuvo:tls-setup-ack {"message":"m","node_id":"n1","ok":true})",
          R"(zuvo:cluster-action-ack {"action":"enable_tls","message":"m","node_id":"n1","ok":true})"}},
        {"tunnel ack has no node id", R"({"type":"tunnel_setup_ack","ok":true,"message":"m"})",
         {R"(zuvo:tunnel-setup-ack {"message":"m","ok":true})",
          R"(zuvo:cluster-action-ack {"action":"enable_tunnel_cluster","message":"m","ok":true})"}},
        {"cluster config leaves out the default session user",
         R"({"type":"cluster_config","node_id":"n","peer_port":9179,"peers":["p:1"],)"
         R"("default_session_user":"root","cluster_token":"tok"})",
         {R"(zuvo:cluster-config {"advertise_addresses":[],"cluster_token":"tok","commands":[],)"
          R"("default_pty_shell":null,"has_user_secret":false,"keyboard_shortcuts":{},"node_id":"n",)"
          R"("peer_port":9179,"peers":["p:1"],"tunnel_enabled":false,"tunnel_endpoint_id":null,)"
          R"("tunnel_relay_url":null})"}},
        {"update available",
         R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"2",)"
         R"("manifest_build_date":"d","daemon_version":"1"})",
         {R"(zuvo:remote-update-available {"daemon_version":"1","manifest_build_date":"d","manifest_url":"u","manifest_version":"2"})"}},
        {"node command error",
         R"({"type":"node_command_error","node_id":"n","command_name":"c","message":"m"})",
         {R"(zuvo:node-command-error {"command_name":"c","message":"m","node_id":"n"})"}},
        {"daemon log", R"({"type":"daemon_log","node_id":"n","lines":["a","b"]})",
         {R"(zuvo:daemon-log {"lines":["a","b"],"node_id":"n"})"}},
        {"diagnostics request without a count",
         R"({"type":"frontend_diagnostics_request","request_id":")" + sid + R"("})",
         {R"(zuvo:frontend-log-request {"lines":null,"request_id":")" + sid + R"("})"}},
        {"leader changed",
         R"({"type":"leader_changed","leader_address":"10.0.0.1:9178","term":4})",
         {R"(zuvo:leader-changed {"leader_address":"10.0.0.1:9178","leader_id":null,"term":4})"}},
        {"discovered nodes", R"({"type":"discovered_nodes","nodes":[]})",
         {R"(zuvo:discovered-nodes {"message":null,"nodes":[]})"}},
        {"process list dropped", R"({"type":"process_list","processes":[]})", {}},
        {"client list unrouted", R"({"type":"client_list","clients":[]})", {}},
        {"app log unrouted", R"({"type":"app_log","client_id":"c"})", {}},
    });
}

TEST_F(EventsTest, NodeCommandStartedCachesTheSessionBeforeBothEvents) {
    std::vector<std::size_t> cached;
    sink.on_emit = [&](const std::string&) { cached.push_back(state.sessions().size()); };
    feed(R"({"type":"node_command_started","node_id":"n","command_name":"logs","session":)" +
         session_json(sid, R"(,"name":"tail")") + "}");
    EXPECT_EQ(cached, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{
                  "zuvo:session-created {\"session\":" + session_out(sid, R"(,"name":"tail")") + "}",
                  R"(zuvo:node-command-started {"command_name":"logs","node_id":"n","session_id":")" +
                      sid + R"(","session_name":"tail"})"}));
}

TEST_F(EventsTest, ClusterStatusMergesNodeAddressesIntoProfilesThatKnowTheNode) {
    state.replace_profiles({profile("a", {"192.168.1.20:9178"}), profile("b", {"10.9.9.9:9178"})});
    const auto file = profiles_path(host);
    sink.on_emit = [&](const std::string&) {
        EXPECT_TRUE(std::filesystem::exists(file)); // saved before the event
    };
    feed(cluster_json(node_json("10.0.0.5:9178", "10.0.0.5:9179",
                                R"(["127.0.0.1:9178","192.168.1.20:9178","localhost:1",)"
                                R"("127.0.0.2:9178"])")));
    auto profiles = state.profiles();
    EXPECT_EQ(profiles[0].addresses, (std::vector<std::string>{"127.0.0.2:9178", "10.0.0.5:9178",
                                                               "192.168.1.20:9178"}));
    EXPECT_EQ(profiles[1].addresses, std::vector<std::string>{"10.9.9.9:9178"});
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_TRUE(sink.events[0].starts_with("zuvo:cluster-status {\"cluster\":{"));

    // Nothing new: nothing is saved.
    std::filesystem::remove(file);
    sink.on_emit = nullptr;
    feed(cluster_json(node_json("10.0.0.5:9178", "10.0.0.5:9179", R"(["192.168.1.20:9178"])")));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(AddressFilters, LoopbackHostsAndMissingCandidates) {
    EXPECT_EQ(without_loopback_addresses({"127.0.0.1:9178", "localhost", "localhost:1",
                                          "127.0.0.2:9178", "LOCALHOST:1", "[::1]:9178", "::1",
                                          "localhost.localdomain"}),
              (std::vector<std::string>{"127.0.0.2:9178", "LOCALHOST:1", "[::1]:9178", "::1",
                                        "localhost.localdomain"}));
    EXPECT_EQ(missing_addresses({"a", "b", "a", "c"}, {"b"}),
              (std::vector<std::string>{"a", "a", "c"}));
    // A node whose address equals its peer address adds only its list.
    protocol::ClusterInfo info;
    protocol::NodeInfo n;
    n.address = n.peer_address = "10.0.0.7:9178";
    n.addresses = {"10.0.0.8:9178", "10.0.0.9:9178"};
    info.peers = {n};
    std::vector<ConnectionProfile> profiles{profile("p", {"10.0.0.9:9178"}), profile("empty", {})};
    EXPECT_TRUE(merge_node_addresses(info, profiles));
    EXPECT_EQ(profiles[0].addresses,
              (std::vector<std::string>{"10.0.0.8:9178", "10.0.0.9:9178"}));
    EXPECT_TRUE(profiles[1].addresses.empty());
}

TEST_F(EventsTest, AppLogRequestIsAnsweredOnTheConnectionThatAsked) {
    ctx.read_log = [](std::optional<std::uint32_t> n) -> util::Result<std::vector<std::string>> {
        EXPECT_EQ(n, 20u);
        return std::vector<std::string>{"l1", "l2"};
    };
    feed(R"({"type":"app_log_request","request_id":")" + sid + R"(","lines":20})");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 7u);
    EXPECT_EQ(answers[0].second, R"({"type":"app_log_response","request_id":")" + sid +
                                     R"(","lines":["l1","l2"]})");
    EXPECT_TRUE(sink.events.empty());
    ctx.read_log = [](auto) -> util::Result<std::vector<std::string>> {
        return util::Error::msg("no log folder");
    };
    feed(R"({"type":"app_log_request","request_id":")" + sid + R"("})");
    EXPECT_EQ(answers.at(1).second, R"({"type":"app_log_response","request_id":")" + sid +
                                        R"(","lines":[],"error":"no log folder"})");
}

TEST_F(EventsTest, ChatTeamAndAgentMessages) {
    const std::string team = "22222222-3333-4444-8555-666666666666";
    run_table({
        {"chat deleted", R"({"type":"chat_deleted","chat_id":")" + sid + R"("})",
         {R"(zuvo:chat-deleted {"chat_id":")" + sid + R"("})"}},
        {"team deleted", R"({"type":"team_deleted","team_id":")" + team + R"("})",
         {R"(zuvo:team-deleted {"team_id":")" + team + R"("})"}},
        {"worker result without success is renamed",
         R"({"type":"worker_result_received","team_id":")" + team +
             R"(","worker_session_id":")" + sid +
             R"(","reported_via":"explicit","reported_count":1,"total_workers":2})",
         {R"(zuvo:team-worker-result-received {"reported_count":1,"reported_via":"explicit",)"
          R"("result":null,"success":null,"team_id":")" +
          team + R"(","total_workers":2,"worker_session_id":")" + sid + R"("})"}},
        {"delivery with empty lists",
         R"({"type":"team_message_delivery","team_id":")" + team + R"(","message_id":")" + sid +
             R"(","delivered":[],"undelivered":[]})",
         {R"(zuvo:team-message-delivery {"delivered":[],"message_id":")" + sid +
          R"(","team_id":")" + team + R"(","undelivered":[]})"}},
        {"model list with its timestamp",
         R"({"type":"agent_model_list","models":[],"fetched_at":"2026-12-01T12:00:00+02:00"})",
         {R"(zuvo:agent-model-list {"fetched_at":"2026-12-01T10:00:00Z","models":[],"provider":null})"}},
        {"mcp server list", R"({"type":"mcp_server_list","servers":[]})",
         {R"(zuvo:mcp-server-list {"servers":[]})"}},
        {"context listing unrouted",
         R"({"type":"chat_context_listing","chat_id":")" + sid + R"(","entries":[]})", {}},
        {"team wait result unrouted",
         R"({"type":"team_wait_result","team_id":")" + team +
             R"(","completed_workers":[],"pending_workers":[],"timed_out":false})",
         {}},
        {"worker assigned unrouted",
         R"({"type":"worker_assigned","team_id":")" + team + R"(","queued":false})", {}},
    });
}

TEST_F(EventsTest, ClientArtifactMessages) {
    run_table({
        {"whole artifact carries its data as base64",
         R"({"type":"client_artifact","kind":"cli","platform":"linux-x86_64","version":"1",)"
         R"("sha256":"ab","filename":"zuvo","data":"aGk="})",
         {R"(zuvo:client-artifact {"data_b64":"aGk=","filename":"zuvo","kind":"cli","platform":"linux-x86_64","sha256":"ab","version":"1"})"}},
        {"empty data", R"({"type":"client_artifact","kind":"app_installer","platform":"p",)"
                       R"("version":"1","sha256":"ab","filename":"f","data":""})",
         {R"(zuvo:client-artifact {"data_b64":"","filename":"f","kind":"app_installer","platform":"p","sha256":"ab","version":"1"})"}},
        {"artifact error",
         R"({"type":"client_artifact_error","kind":"android_apk","platform":"p","message":"none"})",
         {R"(zuvo:client-artifact-error {"kind":"android_apk","message":"none","platform":"p"})"}},
        {"list", R"({"type":"client_artifact_list","entries":[]})",
         {R"(zuvo:client-artifact-list {"entries":[]})"}},
    });
}

} // namespace
} // namespace zuvo::app::ws
