// Connect, leader reconnect, disconnect, probe and the profile commands.
#include "commands/connection_commands.hpp"

#include <zuvo/ws/address.hpp>

#include "ws/address.hpp"

#include <zuvo/protocol/requests.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace zuvo::app::commands {

namespace asio = boost::asio;
namespace json = boost::json;
using ws::printable;

namespace {

using Outcome = util::Result<ConnectResult>;

// Short form for the many early returns below; an Error converts to the failed side of the result
// a coroutine returns.
util::Error error_of(std::string text) {
    return util::Error::msg(std::move(text));
}

// Clamps instead of cutting off the high bits: 5000000000 becomes 4294967295, where a plain cast
// would give 705032704 and so a quite different count.
std::uint32_t saturated_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Keeps "not given" apart from zero, so an unset count reaches the candidate list as unset.
std::optional<std::uint32_t> saturated_u32(const std::optional<std::uint64_t>& v) {
    if (!v)
        return std::nullopt;
    return saturated_u32(*v);
}

// Events go nowhere when the context has no page (tests that do not look at them).
struct NoEvents final : EventSink {
    void emit(std::string, json::value) override {}
    // Calls back at once: there is no page whose loading could be waited for, and work put off
    // until then would never run.
    void when_ready(std::function<void()> ready) override { ready(); }
};

// Collects what the connection's tasks need from the context. The event sink in it is not null,
// because a context without one gets NoEvents; the explicit shared_ptr type gives both branches of
// the choice one type.
ws::TaskEnv task_env(const CommandContext& ctx) {
    const auto& o = options_of(ctx);
    return ws::TaskEnv{ctx.state,
                       ctx.events ? ctx.events
                                  : std::shared_ptr<EventSink>(std::make_shared<NoEvents>()),
                       ctx.host, o.now_ms, o.blocking_file_work};
}

// What an authenticated connection becomes once it is installed (the tasks come on top).
struct Identity {
    std::string address;
    // The token a later leader reconnect falls back on when the cluster token is refused.
    std::string token;
    // Tried before `token` by a leader reconnect when it is set.
    std::optional<std::string> cluster_token;
    std::optional<std::string> profile_name;
    // What was asked for, by the call, the profile or the connection before it.
    bool tls_required = false;
    // What the connection turned out to be. It can be true although TLS was not required, so the
    // two are recorded apart.
    bool encrypted = false;
};

// The session commands' way to the leader after a "redirect:" answer. The state keeps the
// hook, so the hook keeps the state only weakly.
asio::awaitable<util::Result<void>> follow_leader(std::weak_ptr<AppState> weak,
                                                  CommandContext ctx, std::string leader) {
    // Taking the strong pointer here keeps the state alive until the reconnect is over. If the
    // state is already gone there is no connection to replace, and the leader is not dialled.
    ctx.state = weak.lock();
    if (!ctx.state)
        co_return error_of("not connected");
    auto r = co_await reconnect_inner(std::move(ctx), std::move(leader));
    // The session commands need to know whether it worked and why not, so the connect result is
    // dropped and the error passed on.
    if (!r)
        co_return std::move(r.error());
    co_return util::Result<void>{};
}

// Called after each installation, so the hook carries the context of the connection that is in
// place now.
void set_leader_hook(const CommandContext& ctx) {
    std::weak_ptr<AppState> weak = ctx.state;
    // The copied context holds a strong pointer to the state, which must be cleared before the
    // copy goes into the hook. Otherwise the state would own the hook and the hook the state, and
    // neither would be freed.
    CommandContext rest = ctx;
    rest.state.reset();
    ctx.state->session_commands.set_leader_reconnect(
        [weak = std::move(weak), rest = std::move(rest)](std::string leader) {
            // Passes `weak` and `rest` as copies, so each call has a context of its own and the
            // hook can be used again.
            return follow_leader(weak, rest, std::move(leader));
        });
}

// Starts the writer, reader and keep-alive tasks of `conn` on `strand` and installs it under
// `generation`; nothing when a newer connect, reconnect or disconnect took over (the tasks
// are stopped then). With `clear_caches`, the session caches are emptied in the step that
// installs it, so an attempt that was overtaken leaves the newer connection's caches alone.
// The reader reads nothing before the connection is installed, and the replaced connection's
// reader reaches the page no more once it is.
std::shared_ptr<ActiveConnection> start_and_install(const CommandContext& ctx,
                                                    const asio::any_io_executor& strand,
                                                    ws::Connection conn, Identity id,
                                                    std::uint64_t generation,
                                                    bool clear_caches = false) {
    auto env = task_env(ctx);
    // From here on the sink is the way to the socket's sending side, shared by the reader, the
    // ping task and the commands; the writer task drains its queues.
    auto [sink, writer] =
        ws::PrioritySink::spawn(strand, std::move(conn.sink), options_of(ctx).queues);
    // A new connection starts with a fresh pong time. The value left by the previous connection
    // could be old enough to make this one look silent from the start.
    ctx.state->last_pong_ms.store(env.now());
    auto active = std::make_shared<ActiveConnection>();
    active->address = std::move(id.address);
    active->token = std::move(id.token);
    active->cluster_token = std::move(id.cluster_token);
    active->profile_name = std::move(id.profile_name);
    active->tls_required = id.tls_required;
    active->encrypted = id.encrypted;
    active->daemon_version = conn.info.daemon_version;
    active->platform = conn.info.platform;
    active->sink = sink;
    active->writer_task.emplace(std::move(writer));
    // The gate that holds the reader back. If `installed` is destroyed without a send, as on the
    // early return below, the reader learns that the connection was not taken.
    auto [installed, start] = util::make_oneshot<bool>(strand);
    // The reader gets the generation as well as the gate, so what it reads can be matched to the
    // connection it belongs to.
    active->reader_task.emplace(
        ws::spawn_reader(strand, env, std::move(conn.stream), sink, generation, std::move(start)));
    active->ping_task.emplace(ws::spawn_ping_task(strand, env, sink));
    // Recorded in the object too, so that the connection can be told from a later one by its
    // number.
    active->generation_value = generation;
    auto& state = *ctx.state;
    // Sessions and attachments belong to the daemon that was connected before. The lambda is
    // handed to the installation instead of being run here, because this attempt may still turn
    // out to be overtaken.
    auto clear = [&state] {
        state.clear_sessions();
        state.clear_attached();
    };
    // Compares and installs in one step on the state's side. A separate check before it would
    // leave a gap in which a disconnect could slip in.
    if (!state.install_connection(active, generation,
                                  clear_caches ? std::function<void()>(clear) : nullptr))
        return nullptr; // the reader ends without having read
    // Opens the gate after the installation, so the first message the reader handles finds this
    // connection in the state.
    installed.send(true);
    set_leader_hook(ctx);
    return active;
}

// Queues the two requests every new connection starts with; failures do not matter here.
asio::awaitable<void> request_cluster_state(ws::PrioritySink& sink) {
    // Each message is a named local, so it lives until its send has finished.
    const protocol::ClientMessage status = protocol::request::ClusterStatus{};
    (void)co_await ws::send_client_msg(sink, status);
    const protocol::ClientMessage config = protocol::request::GetClusterConfig{};
    (void)co_await ws::send_client_msg(sink, config);
}

// Runs `start(ctx, arg, strand)` on a strand of the caller's executor: the race's attempts and
// the connection's tasks must not run on two threads at once. (A function and its arguments, not
// a lambda: the coroutine's frame holds what it is given.)
template <class Arg>
asio::awaitable<Outcome> on_strand(asio::awaitable<Outcome> (*start)(CommandContext, Arg,
                                                                     asio::any_io_executor),
                                   CommandContext ctx, Arg arg) {
    // Takes the executor the caller runs on. With several threads behind it, two handlers could
    // run side by side; the strand puts them in sequence without tying them to one thread.
    auto ex = co_await asio::this_coro::executor;
    const asio::any_io_executor strand = asio::make_strand(ex);
    // Creating the coroutine does not run it. It starts with the co_spawn below and so runs on the
    // strand from its first line.
    auto work = start(std::move(ctx), std::move(arg), strand);
    // The caller waits on its own executor and resumes there; a failed outcome comes back as a
    // value like a good one.
    co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

asio::awaitable<Outcome> connect_on(CommandContext ctx, ConnectArgs a,
                                    asio::any_io_executor strand) {
    const auto& opts = options_of(ctx);
    auto& state = *ctx.state;
    const bool use_tls = a.use_tls.value_or(false);
    // Counts peers for the log and the check below; an unset peer list counts as none.
    const std::size_t peer_count = a.peer_nodes ? a.peer_nodes->size() : 0;
    spdlog::info("connect: initiating connection address_count={} peer_count={} use_tls={}",
                 a.addresses.size(), peer_count, use_tls);
    // Checked before the old connection is touched, so a call without any address leaves the
    // present connection in place. Peers alone are enough.
    if (a.addresses.empty() && peer_count == 0)
        co_return error_of("at least one address is required");
    // Puts addresses and peers in one list, which is used for the race, for the second try and for
    // finding a relay after an adoption.
    auto candidates =
        ws::build_candidates(a.addresses, a.peer_nodes, saturated_u32(a.preferred_address_count),
                             saturated_u32(a.preferred_peer_count));

    // Takes the number this attempt is judged by at installation. A later connect, reconnect or
    // disconnect moves the number on, and this attempt then installs nothing. The old connection
    // goes now, before dialling, unlike in a leader reconnect, which keeps it until the leader has
    // answered.
    const std::uint64_t generation = state.begin_attempt();
    state.clear_connection();
    state.clear_sessions();
    state.clear_attached();

    // A profile that asked for TLS keeps asking, whatever this call says.
    std::string race_token = a.token;
    // Starts from the call's wish and can be raised by the profile below, but not lowered.
    bool tls_required = use_tls;
    // A profile name that is not in the list changes nothing here: the call's own token and TLS
    // choice are then used.
    if (a.profile_name) {
        for (const auto& p : state.profiles())
            if (p.name == *a.profile_name) {
                // A remembered cluster token goes first in place of the token the caller passed,
                // which is kept in `a.token` for the second try.
                if (p.cluster_token)
                    race_token = *p.cluster_token;
                // With `use_tls` false in the call and true in the profile the result is true;
                // with the two swapped it is true as well.
                tls_required = tls_required || p.use_tls;
                break;
            }
    }

    // Races the candidates and yields the winner's label together with its connection, or one
    // error for them all.
    auto won = co_await ws::try_connect_any(opts.env, candidates, race_token, a.profile_name,
                                            tls_required, opts.race);
    // A cluster token the daemon refused is not tried again: the user's own token is, once.
    const bool cluster_token_refused = !won && won.error().refusal && race_token != a.token;
    // True when the daemon itself said no and the two tokens differ. A network failure does not
    // lead here, as another token would not help, and with equal tokens the same refusal would
    // just come again.
    if (cluster_token_refused) {
        spdlog::info("connect: the cluster token was refused - trying the profile's own token");
        won = co_await ws::try_connect_any(opts.env, candidates, a.token, a.profile_name,
                                           tls_required, opts.race);
    }
    // Looks at the outcome of the last race that ran, which is the second one if the token was
    // refused.
    if (!won) {
        spdlog::warn("connect: connection failed error={}", won.error().message());
        // A refusal is told as such: the page stops retrying a token that is refused.
        co_return error_of(won.error().refusal ? *won.error().refusal : won.error().message());
    }
    // The label tells which candidate won. It becomes the connection's address, and the second
    // dial of an adoption goes to it.
    std::string label = std::move(won->first);
    ws::Connection conn = std::move(won->second);
    spdlog::info("connect: connected address={}", printable(label));

    std::optional<std::string> effective_token;
    // A daemon in adoption mode gives out a peer token instead of a usable session, so the first
    // connection serves to fetch that token and a second one logs in with it.
    if (conn.info.adoption_mode) {
        // Without the token there is nothing to log in with, and the first connection is dropped
        // on return.
        if (!conn.info.peer_token)
            co_return error_of("adoption mode: server did not return a peer token");
        spdlog::info("connect: adoption mode - reconnecting with real token address={}",
                     printable(label));
        // Token and encryption are copied out first, because the line that closes the connection
        // also wipes its info.
        const std::string peer_token = *conn.info.peer_token;
        const bool encrypted = conn.encrypted();
        conn = ws::Connection{}; // the first connection closes here
        // If the winner was reached through a relay, the second dial must take the same way; the
        // label alone may not be reachable directly.
        auto relay = ws::relay_url_for_label(label, candidates);
        auto second = co_await ws::connect_side_channel(opts.env, peer_token, label, a.profile_name,
                                                        relay, tls_required || encrypted);
        // The old connection was cleared when this attempt began, so a failure here leaves the app
        // disconnected.
        if (!second)
            co_return error_of(second.error().message());
        conn = std::move(*second);
        // The cluster token counts for more than the peer token when the second login returns one.
        // Outside an adoption `effective_token` stays unset, and the token the caller gave is
        // stored with the connection.
        effective_token = conn.info.cluster_token.value_or(peer_token);
    }

    // Copied before the move below, since the profile update and the result still need these
    // facts.
    const ws::AuthInfo info = conn.info;
    const bool encrypted = conn.encrypted();
    auto active =
        start_and_install(ctx, strand, std::move(conn),
                          Identity{label, effective_token.value_or(a.token), info.cluster_token,
                                   a.profile_name, tls_required, encrypted},
                          generation);
    // Something newer has taken over. The new tasks end with the objects dropped here, and the
    // profile is left unchanged.
    if (!active) {
        spdlog::info("connect: superseded by a newer attempt - dropping socket address={}",
                     printable(label));
        co_return error_of("connection attempt superseded");
    }

    if (a.profile_name) {
        // Remember the cluster token, and TLS once it worked; a failed save is logged by the
        // writer and does not fail the connect. A saved TLS requirement is never lowered, and
        // only TLS itself raises it (the tunnel says nothing about a node's own endpoint).
        auto remember = [&](std::vector<ConnectionProfile>& list) {
            // Searches the list that is passed in, not the one read earlier: the profile may have
            // been changed or deleted while the race was running.
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const auto& p) { return p.name == *a.profile_name; });
            // The profile is gone, so nothing is changed; it is not created again just to hold a
            // token.
            if (it == list.end())
                return false;
            // A profile without TLS that connected over it goes from false to true. One with TLS
            // stays true even if this connection reports none.
            const bool tls = it->use_tls || info.tls;
            // The stored token was refused and the daemon sent no new one. It is removed, or each
            // later connect would first run into the same refusal.
            if (cluster_token_refused && !info.cluster_token && it->cluster_token) {
                it->cluster_token.reset();
                it->use_tls = tls;
                return true;
            }
            // Covers a first token as well as a changed one. TLS is set along with it, since this
            // branch returns before the TLS check below.
            if (info.cluster_token && it->cluster_token != info.cluster_token) {
                it->cluster_token = info.cluster_token;
                it->use_tls = tls;
                return true;
            }
            // Reached when the token needs no change, so that newly proven TLS is still saved.
            if (it->use_tls != tls) {
                it->use_tls = tls;
                return true;
            }
            // Reports that the list is as it was.
            return false;
        };
        (void)co_await util::run_blocking(
            [&](const std::atomic<bool>&) { return state.change_profiles(*ctx.host, remember); });
    }

    // Set before the requests are sent, so the id is in the state when the page handles their
    // answers.
    state.set_connection_id(info.connection_id);
    co_await request_cluster_state(*active->sink);
    // The result goes to the page, where `effective_token` tells a token won by adoption from the
    // one the user typed.
    co_return ConnectResult{active->address,    info.daemon_version, info.platform,
                            info.cluster_token, effective_token,     state.connection_id()};
}

// `effective_token` is left unset: neither a reconnect nor a connection already in place goes
// through an adoption.
ConnectResult result_of(const ActiveConnection& c, std::optional<std::string> connection_id) {
    return ConnectResult{c.address,       c.daemon_version, c.platform,
                         c.cluster_token, std::nullopt,     std::move(connection_id)};
}

// Moves the app to the leader a daemon named. It dials with the current connection's tokens, falls
// back once from the cluster token to the own one, follows one redirect, and replaces the old
// connection at the very end. Every return before the installation leaves that one in place.
asio::awaitable<Outcome> reconnect_on(CommandContext ctx, std::string leader,
                                      asio::any_io_executor strand) {
    const auto& opts = options_of(ctx);
    auto& state = *ctx.state;
    spdlog::info("reconnect_inner: reconnecting to leader leader={}", printable(leader));
    auto current = active_connection(state);
    // Several commands may be redirected to the same leader one after the other; those that come
    // late find the work done and get the existing connection's facts. The comparison is by text,
    // so the address must be spelled the same way.
    if (current && current->address == leader) {
        spdlog::info("reconnect_inner: already connected to leader");
        co_return result_of(*current, state.connection_id());
    }
    if (!current)
        co_return error_of("not connected");
    // Everything needed from the old connection is copied here, because it may be replaced or
    // cleared during the waits below.
    const std::string own_token = current->token;
    // The cluster token goes first, as other nodes may not know the token this connection was
    // opened with. Without one both values are equal, and the second try below is skipped.
    const std::string token = current->cluster_token.value_or(own_token);
    auto previous_cluster_token = current->cluster_token;
    const auto profile_name = current->profile_name;
    // An encrypted connection is followed by encrypted ones only.
    const bool use_tls = current->use_tls();
    // Lets go of the old connection, so this coroutine doesn't keep it alive while it dials.
    current.reset();

    // Takes the last colon, since an IPv6 literal has colons of its own: "[fe80::1]:9179" splits
    // into "[fe80::1]" and "9179". The brackets stay part of the host.
    const auto colon = leader.rfind(':');
    if (colon == std::string::npos)
        co_return error_of("invalid leader address: missing port");
    const std::string host = leader.substr(0, colon);
    const auto port = zuvo::ws::parse_port(std::string_view(leader).substr(colon + 1));
    // Bad addresses are turned down before the generation is taken, so they don't overtake a
    // connect that is still running.
    if (!port)
        co_return error_of("invalid port in leader address");

    // The generation is taken before dialling, so a connect or disconnect that starts
    // meanwhile wins; the current connection is replaced only once the leader has answered.
    const std::uint64_t generation = state.begin_attempt();
    // The address to be recorded; it is replaced below if the leader sends us on to another node.
    std::string address = leader;
    auto first = co_await ws::connect_and_auth_with_redirect(opts.env, profile_name, host, token,
                                                             *port, use_tls, false);
    // A refused cluster token gives way to the connection's own token, once.
    std::string used = token;
    // Asks for a real refusal and for two different tokens. A redirect or a network error keeps
    // the cluster token and goes on to the handling below.
    if (!first && first.error().refusal && token != own_token) {
        spdlog::info("reconnect_inner: the cluster token was refused - trying the own token");
        // Forgets the refused token, so it isn't carried into the new connection when the leader
        // sends none.
        previous_cluster_token.reset();
        used = own_token;
        first = co_await ws::connect_and_auth_with_redirect(opts.env, profile_name, host, used,
                                                            *port, use_tls, false);
    }
    // Filled by one of two ways, straight from the first dial or from the redirect, so that the
    // installation below is written once.
    std::optional<ws::Connection> conn;
    if (first) {
        conn.emplace(std::move(*first));
    } else if (first.error().redirect) {
        // Copied out of the error, because its address is still needed after the second dial.
        const ws::RedirectError redirect = *first.error().redirect;
        spdlog::info("reconnect_inner: following redirect to actual leader redirect_to={}",
                     printable(redirect.leader_address));
        // Yields host and port together. An address without a usable port stops here, and its text
        // is made printable since it came from the network.
        auto target = ws::parse_host_port(redirect.leader_address);
        if (!target)
            co_return error_of(
                fmt::format("invalid redirect address: {}", printable(redirect.leader_address)));
        // A redirect that came over TLS is followed over TLS only.
        auto second = co_await ws::connect_and_auth(opts.env, used, target->first, target->second,
                                                    profile_name, use_tls || redirect.over_tls);
        // A second redirect is not followed: it ends as an error like any other, which rules out
        // nodes sending us round in a circle.
        if (!second)
            co_return error_of(second.error().message());
        conn.emplace(std::move(*second));
        // Records where the connection really leads, so a later reconnect to this leader is
        // recognised as already done.
        address = redirect.leader_address;
    } else {
        // A refusal is given in the daemon's own words, as in a connect, so that the page can tell
        // it from a network failure.
        co_return error_of(first.error().refusal ? *first.error().refusal
                                                 : first.error().message());
    }

    // Read before the connection is moved into the installation.
    const ws::AuthInfo info = conn->info;
    const bool encrypted = conn->encrypted();
    auto active =
        start_and_install(ctx, strand, std::move(*conn),
                          Identity{address, own_token,
                                   info.cluster_token ? info.cluster_token : previous_cluster_token,
                                   profile_name, use_tls, encrypted},
                          generation, true);
    // The newer attempt owns the state now, so nothing in it is touched from here on.
    if (!active) {
        spdlog::info("reconnect_inner: superseded by a newer attempt - dropping socket address={}",
                     printable(address));
        co_return error_of("connection attempt superseded");
    }
    // The page's view of the cluster came from the previous daemon; asking again brings the
    // leader's.
    co_await request_cluster_state(*active->sink);
    state.set_connection_id(info.connection_id);
    co_return result_of(*active, state.connection_id());
}

// Turns both sides of the outcome into the form the page gets: the facts as a JSON object, or the
// error text.
CommandReply reply_of(const Outcome& r) {
    return r ? CommandReply::success(r->to_json()) : CommandReply::failure(r.error().message());
}

// Saves the changed list; a failed write is reported, and the change stays in memory.
CommandReply saved(const util::Result<void>& r) {
    return r ? CommandReply::success(nullptr) : CommandReply::failure(r.error().message());
}

} // namespace

// The fallback is a static object, so the returned reference stays valid for good. Otherwise it
// points into the context's options and must not outlive them.
const ConnectionOptions& options_of(const CommandContext& ctx) {
    static const ConnectionOptions defaults;
    return ctx.connection_options ? *ctx.connection_options : defaults;
}

// ---- the installed connection

void ActiveConnection::abort_tasks() {
    // A task may be missing if the object was not fully set up, hence the check. The reader is
    // told to stop first and the writer last, as the other two send through it.
    for (auto* t : {&reader_task, &ping_task, &writer_task})
        if (*t)
            (*t)->abort();
}

// For ordinary traffic, which waits in the normal queue. The message is a local that lives until
// the send is over.
asio::awaitable<util::Result<void>> ActiveConnection::send_text(std::string json) {
    auto m = ws::WsMessage::text(std::move(json));
    co_return co_await sink->send_normal(std::move(m));
}

// For messages that should not wait behind the ordinary ones already queued.
asio::awaitable<util::Result<void>> ActiveConnection::send_priority_text(std::string json) {
    auto m = ws::WsMessage::text(std::move(json));
    co_return co_await sink->send_priority(std::move(m));
}

// Returns copies, so the caller can go on using them after the connection has been replaced.
ConnectionFacts ActiveConnection::facts() const {
    return ConnectionFacts{address, token, cluster_token, profile_name, use_tls()};
}

// The state knows the connection by its base type. The cast gives null both when none is installed
// and when the installed one is of another kind, so callers have one case to check.
std::shared_ptr<ActiveConnection> active_connection(const AppState& state) {
    return std::dynamic_pointer_cast<ActiveConnection>(state.connection());
}

// All six keys are written even when a value is unset, so the page can rely on their presence. The
// reserve matches that number and should grow with it.
json::value ConnectResult::to_json() const {
    json::object o;
    o.reserve(6);
    o.emplace("address", address);
    o.emplace("daemon_version", optional_text(daemon_version));
    o.emplace("platform", optional_text(platform));
    o.emplace("cluster_token", optional_text(cluster_token));
    o.emplace("effective_token", optional_text(effective_token));
    o.emplace("connection_id", optional_text(connection_id));
    return o;
}

// Callable from any executor: the real work is handed over with its arguments moved into the
// coroutine's frame, so the caller's copies may go.
asio::awaitable<Outcome> connect(CommandContext ctx, ConnectArgs args) {
    co_return co_await on_strand(&connect_on, std::move(ctx), std::move(args));
}

// Leader changes take the same way onto a strand of their own; the generation, not the strand,
// settles which of two running attempts wins.
asio::awaitable<Outcome> reconnect_inner(CommandContext ctx, std::string leader) {
    co_return co_await on_strand(&reconnect_on, std::move(ctx), std::move(leader));
}

namespace {
// Takes the connection by value, so its tasks exist until the last wait is over, even when the
// state has let go of it. The waits run one after the other and each has the full limit.
asio::awaitable<void> await_tasks(std::shared_ptr<ActiveConnection> c,
                                  std::chrono::steady_clock::duration limit) {
    const std::array<std::optional<ws::ConnectionTask>*, 3> tasks{&c->reader_task, &c->ping_task,
                                                                  &c->writer_task};
    for (auto* t : tasks) {
        // A task that was never started has nothing to wait for.
        if (!*t)
            continue;
        try {
            (void)co_await (*t)->wait_for(limit);
        } catch (...) {
            // A task that failed has ended all the same.
        }
    }
}
} // namespace

// Blocks the calling thread until the tasks have ended or time is up. It must therefore not be
// called on a thread that `ex` needs to make progress, and `ex` must still be running.
void end_connection(AppState& state, asio::any_io_executor ex,
                    std::chrono::steady_clock::duration limit) {
    // Fetched before the state is cleared; afterwards there would be no way left to reach the
    // tasks.
    auto c = active_connection(state);
    state.bump_generation(); // a connect still running installs nothing now
    state.clear_connection();
    // Commands waiting for a reply over it end now instead of at their deadlines, so they are
    // done before the runtime stops.
    state.release_waiters("connection closed");
    // The steps above are done even without a connection, since an attempt may be under way and
    // commands may be waiting all the same.
    if (!c)
        return;
    auto done = asio::co_spawn(ex, await_tasks(c, limit), asio::use_future);
    // Bounds the wait as a whole: a limit of 2 seconds gives up after 3. Giving up is allowed
    // because the coroutine holds the connection itself, and this future does not block when it is
    // destroyed.
    done.wait_for(limit + std::chrono::seconds(1));
}

// ---- command bodies

Task connect_cmd(CommandContext ctx, std::vector<std::string> addresses, std::string token,
                 std::optional<bool> use_tls, std::optional<std::string> profile_name,
                 std::optional<std::vector<PeerNodeArg>> peer_nodes,
                 std::optional<std::uint64_t> preferred_address_count,
                 std::optional<std::uint64_t> preferred_peer_count) {
    // Filled by position; the two preferred counts have the same type and would compile in either
    // order.
    ConnectArgs args{std::move(addresses),    std::move(token),      use_tls,
                     std::move(profile_name), std::move(peer_nodes), preferred_address_count,
                     preferred_peer_count};
    // A failed connect is a value here and becomes the text the page's promise rejects with.
    auto r = co_await connect(std::move(ctx), std::move(args));
    co_return reply_of(r);
}

// Succeeds even when nothing is connected. The generation is moved on first, so a connect that
// finishes between these steps can't install itself after the clearing. Unlike end_connection it
// does not wait for the tasks.
Task disconnect_cmd(CommandContext ctx) {
    spdlog::info("disconnect: disconnecting from daemon");
    ctx.state->bump_generation();
    ctx.state->clear_connection();
    ctx.state->clear_sessions();
    ctx.state->clear_attached();
    co_return CommandReply::success(nullptr);
}

// Tells whether a connection is installed, without testing whether the daemon still answers; that
// is what the probe is for.
Task is_connected_cmd(CommandContext ctx) {
    co_return CommandReply::success(ctx.state->connection() != nullptr);
}

// Answers null when nothing is connected. The tokens are left out, so the page gets them from the
// connect result alone.
Task get_connection_state_cmd(CommandContext ctx) {
    auto c = active_connection(*ctx.state);
    if (!c)
        co_return CommandReply::success(nullptr);
    json::object o;
    o.reserve(6);
    o.emplace("address", c->address);
    o.emplace("connection_id", optional_text(ctx.state->connection_id()));
    o.emplace("daemon_version", optional_text(c->daemon_version));
    o.emplace("platform", optional_text(c->platform));
    o.emplace("profile_name", optional_text(c->profile_name));
    o.emplace("use_tls", c->use_tls());
    co_return CommandReply::success(std::move(o));
}

// Sends a ping and watches the shared pong time until it moves or the limit passes. No connection
// and no answer both give false; a ping that can't be queued is an error.
Task probe_connection_cmd(CommandContext ctx, std::uint64_t timeout_ms) {
    using namespace std::chrono;
    auto c = active_connection(*ctx.state);
    if (!c)
        co_return CommandReply::success(false);
    // The sink is enough to send the ping, so the connection is let go and not kept alive for the
    // length of the probe.
    auto sink = c->sink;
    c.reset();
    // Read before the ping is sent. Read afterwards, it might already contain the quick answer,
    // and the probe would wait for a second one.
    const std::uint64_t baseline = ctx.state->last_pong_ms.load();
    auto ping = ws::WsMessage::ping();
    if (auto r = co_await sink->send_priority(std::move(ping)); !r)
        co_return CommandReply::failure(r.error().message());
    // The deadline saturates instead of overflowing for huge limits.
    const auto now = steady_clock::now();
    // The largest whole number of milliseconds that can be added to `now`. A `timeout_ms` of 5000
    // is below it and used as it is; the largest 64-bit value is cut down to it.
    const auto room = duration_cast<milliseconds>(steady_clock::time_point::max() - now);
    const auto deadline =
        now +
        milliseconds(std::min<std::uint64_t>(timeout_ms, static_cast<std::uint64_t>(room.count())));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Looks every 50 ms, and the deadline is tested before each sleep. With a limit of 120 ms the
    // looks fall at about 50, 100 and 150 ms, so the answer may come slightly late. A limit of 0
    // gives false without waiting.
    while (steady_clock::now() < deadline) {
        timer.expires_after(milliseconds(50));
        co_await timer.async_wait(asio::use_awaitable);
        if (ctx.state->last_pong_ms.load() > baseline)
            co_return CommandReply::success(true);
    }
    co_return CommandReply::success(false);
}

// Profiles come in the order of the stored list, and an empty list gives an empty array.
Task get_profiles_cmd(CommandContext ctx) {
    json::array out;
    for (const auto& p : ctx.state->profiles())
        out.push_back(profile_to_json(p));
    co_return CommandReply::success(std::move(out));
}

Task save_profile_cmd(CommandContext ctx, ConnectionProfile profile) {
    spdlog::info("save_profile: saving profile name={} is_default={}", printable(profile.name),
                 profile.is_default);
    // Converts a profile in the flat address form: "a:1" and "b:2" become two nodes with just an
    // address, and the flat list is emptied. A profile that already has nodes is left alone, along
    // with its addresses.
    if (profile.nodes.empty() && !profile.addresses.empty()) {
        for (auto& a : profile.addresses)
            profile.nodes.push_back(
                NodeEntry{"", std::nullopt, std::move(a), {}, std::nullopt, std::nullopt});
        profile.addresses.clear();
    }
    auto update = util::run_blocking([&](const std::atomic<bool>&) {
        // Runs on a blocking thread because the list is written to disk. The lambdas refer to
        // `ctx` and `profile`, which this frame holds until the work has been awaited.
        return ctx.state->update_profiles(
            *ctx.host, [&](std::vector<ConnectionProfile>& list) -> util::Result<void> {
                // Keeps at most one default: all flags are cleared before the new profile is put
                // in with its own. Saving one that isn't the default leaves the others' flags as
                // they are.
                if (profile.is_default)
                    for (auto& p : list)
                        p.is_default = false;
                auto it = std::find_if(list.begin(), list.end(),
                                       [&](const auto& p) { return p.name == profile.name; });
                // The name is the key. An existing entry is replaced as a whole, its cluster token
                // included, and keeps its place; a new one goes to the end.
                if (it != list.end())
                    *it = profile;
                else
                    list.push_back(profile);
                return {};
            });
    });
    auto r = co_await std::move(update);
    co_return saved(r);
}

Task rename_profile_cmd(CommandContext ctx, std::string old_name, std::string new_name) {
    spdlog::info("rename_profile: renaming profile old_name={} new_name={}", printable(old_name),
                 printable(new_name));
    // The new name is stored without surrounding blanks, and one made of blanks alone counts as
    // empty. The old name is looked up exactly as given.
    const std::string name(ws::trim_unicode(new_name));
    if (name.empty())
        co_return CommandReply::failure("Name cannot be empty");
    auto update = util::run_blocking([&](const std::atomic<bool>&) {
        // Both checks and the change run inside one update of the list, so no other change can
        // come between looking a name up and using it.
        return ctx.state->update_profiles(
            *ctx.host, [&](std::vector<ConnectionProfile>& list) -> util::Result<void> {
                auto named = [&](const std::string& n) {
                    return std::find_if(list.begin(), list.end(),
                                        [&](const auto& p) { return p.name == n; });
                };
                // Names must stay unique because they are the key for saving and deleting.
                // Renaming "lab" to " lab " passes, since it is trimmed to the same name and the
                // entry would otherwise collide with itself.
                if (old_name != name && named(name) != list.end())
                    return error_of(fmt::format("A profile named \"{}\" already exists", name));
                auto it = named(old_name);
                if (it == list.end())
                    return error_of(fmt::format("Profile \"{}\" not found", old_name));
                // Changes the name in place, so the nodes, tokens, default flag and position stay.
                it->name = name;
                return {};
            });
    });
    auto r = co_await std::move(update);
    co_return saved(r);
}

Task delete_profile_cmd(CommandContext ctx, std::string name) {
    spdlog::info("delete_profile: deleting profile name={}", printable(name));
    auto update = util::run_blocking([&](const std::atomic<bool>&) {
        return ctx.state->update_profiles(
            *ctx.host, [&](std::vector<ConnectionProfile>& list) -> util::Result<void> {
                // A name that isn't in the list removes nothing and is still a success. If the
                // default profile is deleted, no other one takes its place here.
                std::erase_if(list, [&](const auto& p) { return p.name == name; });
                return {};
            });
    });
    auto r = co_await std::move(update);
    co_return saved(r);
}

} // namespace zuvo::app::commands
