// The hook commands. None prints a result; what a failure does depends on the command (a stop
// hook that cannot reach the daemon fails, a notify-state that cannot reach it succeeds). Every
// wait ends within the hook's limits, and nothing is retried.
#include "hooks/hooks.hpp"

#include "commands/exchange.hpp"
#include "commands/session.hpp"
#include "connection/connect.hpp"
#include "hooks/transcript.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/env_compat.hpp>

#include <spdlog/spdlog.h>

#include <unistd.h>

namespace zuvo::client::hooks {

namespace asio = boost::asio;
using namespace protocol;

namespace {

// Returns a view into the caller's text, so that text must outlive the result. For "  ab \n" the
// first kept index is 2 and the last is 3, giving length 3 - 2 + 1 = 2. Blank input is answered
// before the subtraction, so both searches are known to succeed there.
std::string_view trim(std::string_view s) {
    const auto ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The daemon of a hook: the socket variable wins over --host and --port here.
struct HookTarget {
    std::string host = "127.0.0.1";
    std::uint16_t port = connect::default_port;
};

HookTarget hook_target(const Cli& cli) {
    // Returns before the flags are looked at, so host and port come as a pair from one source and
    // are never mixed.
    if (auto socket = connect::daemon_socket_from_env())
        return {socket->first, socket->second};
    HookTarget t;
    if (cli.host)
        t.host = *cli.host;
    if (cli.port)
        t.port = *cli.port;
    return t;
}

// Connected and authenticated, with the reply wait bounded like the connection step; an error
// when it could not; status 1 (the report printed) when there is no token.
struct Opened {
    // `open` fills exactly one of the two fields, so callers must test `status` before
    // dereferencing `connection`.
    std::optional<connect::Connection> connection;
    std::optional<int> status; // the process ends with this status at once
};

asio::awaitable<util::Result<Opened>> open(const Cli& cli, std::string_view command,
                                           Console& console, const HookLimits& limits) {
    auto token = connect::resolve_token(cli.token, std::nullopt);
    // Checked before any network work. The report is already written to `console.err`, so this
    // comes back as a status rather than as an error.
    if (!token) {
        console.err << connect::missing_token_report(command) << std::flush;
        co_return Opened{std::nullopt, 1};
    }
    const HookTarget target = hook_target(cli);
    connect::Limits l;
    l.connect = limits.network;
    auto c = co_await connect::connect_and_auth_full(target.host, target.port, std::move(*token),
                                                     cli.tls, l);
    if (!c)
        co_return c.error();
    // The same length bounds connecting above and the reply here, so `limits.network` is a limit
    // per step, not a budget for the whole hook.
    c->connection.set_deadline(limits.network);
    Opened o;
    o.connection.emplace(std::move(c->connection));
    co_return o;
}

// Reads until `accept` takes a message or `error` arrives; notices are printed meanwhile.
template <class Accept>
asio::awaitable<util::Result<ServerMessage>> wait_for(connect::Connection& c, Console& console,
                                                      Accept accept) {
    // Errors are accepted whatever `accept` says, so a refusal by the daemon ends the wait at
    // once. Callers must therefore check the result for `msg::Error` if a refusal matters to them.
    std::function<bool(const ServerMessage&)> test = [&](const ServerMessage& m) {
        return protocol::holds_alternative<msg::Error>(m) || accept(m);
    };
    co_return co_await connect::recv_response(c, test, console.err);
}

asio::awaitable<BodyResult> name_session(const internal_action::NameSession& a, const Cli& cli,
                                         Console& console, const HookLimits& limits) {
    // An id given in the action wins over the environment. Without either there is nothing to
    // rename and the hook succeeds, even if the name is blank, because this test comes before the
    // name check.
    auto session = a.session_id ? a.session_id : uuid_from_env("SESSION_ID");
    if (!session)
        co_return 0;
    const std::string name(trim(a.name));
    // Rejected before connecting, so a name of only whitespace never reaches the daemon.
    if (name.empty())
        co_return util::Error::msg("session name cannot be empty");
    auto o = co_await open(cli, "internal name-session", console, limits);
    if (!o)
        co_return o.error();
    if (o->status)
        co_return *o->status;
    auto& c = *o->connection;
    request::RenameSession req{*session, name};
    if (auto sent = co_await c.send(ClientMessage{std::move(req)}); !sent)
        co_return sent.error();
    // Updates about other sessions can arrive on the same connection, so only one carrying this
    // session's id ends the wait.
    auto reply = co_await wait_for(c, console, [&](const ServerMessage& m) {
        auto* u = protocol::get_if<msg::SessionUpdated>(&m);
        return u && u->session.id == *session;
    });
    if (!reply)
        co_return reply.error();
    // Unlike the stop hook, a refusal here becomes the command's error.
    if (auto* e = protocol::get_if<msg::Error>(&*reply))
        co_return daemon_error(e->message);
    co_return 0;
}

// Reports a worker's last assistant text to its team. The early exits are ordered: a leader or a
// session without a team has nothing to report and succeeds, and only after that does a missing
// session id count as an error.
asio::awaitable<BodyResult> stop(const internal_action::Stop& a, const Cli& cli, Console& console,
                                 const HookLimits& limits) {
    if (auto role = util::env_compat::var("TEAM_ROLE"); role && *role == "leader")
        co_return 0;
    auto team = a.team_id ? a.team_id : uuid_from_env("TEAM_ID");
    if (!team)
        co_return 0;
    auto session = a.session_id ? a.session_id : uuid_from_env("SESSION_ID");
    if (!session)
        co_return util::Error::msg("missing --session-id and ZUVO_SESSION_ID env");
    std::optional<std::string> path;
    // An explicit transcript means stdin is not read at all; otherwise the path has to come from
    // the payload.
    if (a.transcript)
        path = a.transcript->string();
    else
        path = transcript_path_of(read_hook_payload(STDIN_FILENO, limits.payload));
    // Stays empty when there is no path, the transcript cannot be opened, or it holds no assistant
    // text. The report is sent in all these cases, so the team still learns that the worker
    // stopped.
    std::optional<std::string> result;
    if (path) {
        auto text = extract_last_assistant_message(*path);
        if (text)
            result = std::move(*text);
        else
            spdlog::debug("no transcript text error={}", text.error().message());
    }

    // Opened only after the payload and transcript are read. Those reads block the thread, and
    // doing them first keeps them from running while a connection is open.
    auto o = co_await open(cli, "internal stop", console, limits);
    if (!o)
        co_return o.error();
    if (o->status)
        co_return *o->status;
    auto& c = *o->connection;
    request::ReportWorkerResult req;
    req.team_id = *team;
    req.worker_session_id = *session;
    req.result = std::move(result);
    req.reported_via = WorkerReportSource::stop_hook_fallback;
    // Set only for a failure; otherwise the field keeps the request's own default.
    if (a.failure)
        req.success = false;
    // A failed send is still an error, since the report did not go out; only what follows is
    // forgiven.
    if (auto sent = co_await c.send(ClientMessage{std::move(req)}); !sent)
        co_return sent.error();
    // Whatever answers (or a receive failure), the report went out: the hook succeeds.
    auto reply = co_await wait_for(c, console, [&](const ServerMessage& m) {
        // Either message ends the wait: an update of this team, or a receipt matching both team
        // and worker. A receipt for another worker of the team is passed over.
        if (auto* u = protocol::get_if<msg::TeamUpdated>(&m))
            return u->team.id == *team;
        auto* w = protocol::get_if<msg::WorkerResultReceived>(&m);
        return w && w->team_id == *team && w->worker_session_id == *session;
    });
    if (!reply)
        spdlog::debug("no answer to the stop report error={}", reply.error().message());
    co_return 0;
}

// Tells the daemon whether a session is waiting for attention. Failures to connect or send are
// only logged and end with 0, and no reply is awaited.
asio::awaitable<BodyResult> notify_state(const internal_action::NotifyState& a, const Cli& cli,
                                         Console& console, const HookLimits& limits) {
    auto session = a.session_id ? a.session_id : uuid_from_env("SESSION_ID");
    if (!session)
        co_return 0;
    request::SetSessionAttention req;
    req.session_id = *session;
    req.waiting = a.waiting;
    // Reason and prompt are filled in only for a waiting session; when waiting ends, stdin is left
    // unread and both fields stay as constructed.
    if (a.waiting) {
        req.reason = a.reason;
        // The prompt comes from the first source that has one: the action, the payload's
        // `message`, then the last assistant text of the transcript.
        if (a.prompt) {
            req.prompt = a.prompt;
        } else if (auto payload = read_hook_payload(STDIN_FILENO, limits.payload);
                   payload && payload->is_object()) {
            const auto& o = payload->as_object();
            const auto* message = o.if_contains("message");
            const auto* path = o.if_contains("transcript_path");
            // A missing, non-string or blank `message` falls through to the transcript, while "
            // Approve? \n" is sent as "Approve?".
            if (message && message->is_string() && !trim(message->as_string()).empty()) {
                req.prompt = std::string(trim(message->as_string()));
            } else if (path && path->is_string()) {
                auto text = extract_last_assistant_message(std::string(path->as_string()));
                // Two layers are tested: whether the file could be opened, then whether it held
                // any assistant text. If either fails, the request goes out without a prompt.
                if (text && *text)
                    req.prompt = std::move(**text);
            }
        }
    }
    auto o = co_await open(cli, "internal notify-state", console, limits);
    if (!o) {
        spdlog::debug("notify-state could not reach the daemon error={}", o.error().message());
        co_return 0;
    }
    // A missing token still ends with status 1, although an unreachable daemon ends with 0.
    if (o->status)
        co_return *o->status;
    if (auto sent = co_await o->connection->send(ClientMessage{std::move(req)}); !sent)
        spdlog::debug("notify-state send failed error={}", sent.error().message());
    co_return 0;
}

} // namespace

// `action`, `cli` and `console` are held by reference across suspensions, so the caller must keep
// them alive until the awaitable finishes.
asio::awaitable<BodyResult> run_internal_action(const InternalAction& action, const Cli& cli,
                                                Console& console, HookLimits limits) {
    if (auto* a = std::get_if<internal_action::NameSession>(&action))
        co_return co_await name_session(*a, cli, console, limits);
    if (auto* a = std::get_if<internal_action::Stop>(&action))
        co_return co_await stop(*a, cli, console, limits);
    // Takes whatever the two tests above left over. A new alternative in `InternalAction` would
    // compile without a branch here and throw `std::bad_variant_access` at run time.
    co_return co_await notify_state(std::get<internal_action::NotifyState>(action), cli, console,
                                    limits);
}

} // namespace zuvo::client::hooks
