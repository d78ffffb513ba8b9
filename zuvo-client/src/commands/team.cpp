// The team commands: one request each, the reply that names the same team (or worker, session
// or wait), and the printed result. Tables pad every column but the last; daemon-sent text in
// them has its control characters escaped.
#include "commands/team.hpp"

#include "commands/exchange.hpp"
#include "commands/team_render.hpp"
#include "utf8.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/env_compat.hpp>
#include <zuvo/util/terminal_text.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <limits>
#include <ostream>

namespace zuvo::client {

namespace asio = boost::asio;
using namespace protocol;
using connect::Connection;
namespace tr = team_render;

// Saturates instead of wrapping: 90 becomes 90000, while anything above max / 1000 would overflow
// a 64-bit product and gives the largest value instead. The test divides rather than multiplies,
// so it cannot overflow itself.
std::uint64_t seconds_to_millis(std::uint64_t seconds) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return seconds > max / 1000 ? max : seconds * 1000;
}

// Three outcomes: no text is a success holding an empty optional, a known word is a success
// holding its tier, and an unknown word is an error. Callers must check the Result before they
// look at the optional inside it.
util::Result<std::optional<ModelTier>> parse_tier(const std::optional<std::string>& text) {
    if (!text)
        return std::optional<ModelTier>{};
    if (auto tier = parse_model_tier(*text))
        return std::optional<ModelTier>{*tier};
    // The rejected text is echoed to the user, so it goes through printable before it is put into
    // the message.
    return util::Error::msg(fmt::format("unknown tier '{}' (expected fast, balanced, or deep)",
                                        util::printable(*text)));
}

// The id is captured by value because the predicate outlives this call: it is stored in the
// std::function and run on replies that arrive later.
std::function<bool(const msg::TeamList&)> only_team(const Uuid& id) {
    return [id](const msg::TeamList& l) {
        for (const auto& t : l.teams)
            if (t.id != id)
                return false;
        // An empty list passes as well. It has to, since an empty list is how run_get, run_status
        // and run_workers learn that the daemon does not know the team; rejecting it here would
        // leave them without a reply.
        return true;
    };
}

namespace {

// A table row: every column padded to its width but the last, one space between columns.
struct Row {
    std::string line;
    // Returns the row itself, so calls chain on a temporary Row{} inside one output expression.
    // The temporary lives until that full expression ends, which is after last has made its copy.
    Row& col(std::string_view text, std::size_t width) {
        line += pad_right(text, width);
        // The space is added outside the padding, so a cell that fills its whole width is still
        // set apart from the next one.
        line += ' ';
        return *this;
    }
    // Ends the row with a newline and no padding, which keeps trailing blanks out of the output.
    // It builds a new string and leaves line as it was.
    std::string last(std::string_view text) { return line + std::string(text) + '\n'; }
};

std::string cell(std::string_view daemon_text) {
    return util::printable_line(daemon_text);
}

// The dash stands for an absent value alone; a value that is present but empty stays an empty
// cell.
std::string cell_or_dash(const std::optional<std::string>& daemon_text) {
    return daemon_text ? cell(*daemon_text) : std::string("-");
}

// The map is keyed by the text form of the session id, hence the to_string. A worker without an
// entry is shown under the fixed fallback name rather than treated as an error.
std::string_view worker_agent_name(const Team& t, const Uuid& worker) {
    auto it = t.worker_agents.find(worker.to_string());
    return it == t.worker_agents.end() ? std::string_view("claude")
                                       : tr::agent_kind_name(it->second);
}

// Makes the reply predicate for messages that carry a bare team_id. The id is copied into the
// lambda, so the predicate does not depend on the caller's reference.
template <class T> auto team_id_is(const Uuid& id) {
    return [id](const T& r) { return r.team_id == id; };
}

// The counterpart of team_id_is for replies that carry the whole team record, where the id sits
// one level deeper, in team.id.
template <class T> auto team_is(const Uuid& id) {
    return [id](const T& r) { return r.team.id == id; };
}

// A coroutine like the run_ functions, so that the visitor in run_team_command can return it in
// the same way and the failure surfaces when the result is awaited.
asio::awaitable<BodyResult> unavailable() {
    co_return util::Error::msg("this command is not available in this build");
}

// Takes the rendered text together with its possible failure, so a value that could not be
// rendered prints nothing and its error goes back to the caller, which ends the command with it.
util::Result<void> print_pretty(util::Result<std::string> text, std::ostream& out) {
    if (!text)
        return text.error();
    out << *text << '\n';
    return {};
}

// ---- listing ---------------------------------------------------------------------------------

asio::awaitable<BodyResult> run_ls(const team_action::Ls& a, Connection& c, Console& console) {
    spdlog::info("listing teams");
    auto r = co_await exchange<msg::TeamList>(c, ClientMessage{request::ListTeams{}}, console);
    // An exchange ends in one of three ways, and the commands here test them in this order: no
    // usable exchange (r is an error), an error sent by the daemon (daemon_error), or the reply.
    // The reply may be dereferenced only after the first two are ruled out.
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error listing teams error={}", *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    const auto& teams = r->reply->teams;
    spdlog::debug("received team list count={}", teams.size());
    // Handled before the empty check, so that --json with no teams still prints JSON and not the
    // sentence meant for people.
    if (a.json) {
        if (auto p = print_pretty(tr::to_pretty_json(teams), console.out); !p)
            co_return p.error();
        co_return 0;
    }
    if (teams.empty()) {
        console.out << "No active teams.\n";
        co_return 0;
    }
    // The widths here are repeated in the row loop below and must be changed in both places, or
    // the headings no longer stand above their columns.
    console.out << Row{}
                       .col("ID", 38)
                       .col("LEADER SESSION", 20)
                       .col("AGENT", 10)
                       .col("STATUS", 10)
                       .col("WORKERS", 8)
                       .last("NAME");
    for (const auto& t : teams)
        console.out << Row{}
                           .col(t.id.to_string(), 38)
                           .col(t.leader_session_id.to_string(), 20)
                           .col(tr::agent_kind_name(t.leader_agent), 10)
                           .col(tr::status_lower(t.status), 10)
                           .col(std::to_string(t.worker_session_ids.size()), 8)
                           .last(cell(t.name));
    co_return 0;
}

asio::awaitable<util::Result<Exchange<msg::TeamList>>> get_team(const Uuid& id, Connection& c,
                                                                Console& console) {
    // Returns the exchange unopened, because its callers differ in what they do with a daemon
    // error and with an empty list. The only_team predicate keeps a list that names other teams
    // from being taken for the answer.
    co_return co_await exchange<msg::TeamList>(c, ClientMessage{request::GetTeam{id}}, console,
                                               only_team(id));
}

asio::awaitable<BodyResult> run_get(const team_action::Get& a, Connection& c, Console& console) {
    const std::string id = a.team_id.to_string();
    spdlog::info("getting team team_id={}", id);
    auto r = co_await get_team(a.team_id, c, console);
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error getting team team_id={} error={}", id,
                      *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    spdlog::debug("received team detail team_id={}", id);
    const auto& teams = r->reply->teams;
    // The predicate let an empty list through, so it is turned into an error here. front() below
    // needs at least one element, and whatever element there is has the requested id.
    if (teams.empty())
        co_return util::Error::msg(fmt::format("team {} not found", id));
    const Team& t = teams.front();
    if (a.json) {
        if (auto p = print_pretty(tr::to_pretty_json(t), console.out); !p)
            co_return p.error();
        co_return 0;
    }
    auto& out = console.out;
    out << "Team:    " << t.id.to_string() << '\n';
    out << "Name:    " << cell(t.name) << '\n';
    out << "Status:  " << tr::status_capitalised(t.status) << '\n';
    out << "Leader:  " << t.leader_session_id.to_string() << " ["
        << tr::agent_kind_name(t.leader_agent) << "]\n";
    out << "Workers: " << t.worker_session_ids.size() << '\n';
    for (const auto& w : t.worker_session_ids)
        out << "  - " << w.to_string() << " [" << worker_agent_name(t, w) << "]\n";
    // Left out altogether while the team has no final result, rather than shown as an empty line.
    if (t.final_result)
        out << "Result:  " << util::printable(*t.final_result) << '\n';
    co_return 0;
}

asio::awaitable<BodyResult> run_status(Connection& c, Console& console) {
    // This command takes no arguments: the team, session and role come from the environment of the
    // process, and the daemon is asked for the rest.
    const auto team = uuid_from_env("TEAM_ID");
    const auto session = uuid_from_env("SESSION_ID");
    auto role_var = util::env_compat::var("TEAM_ROLE");
    std::optional<std::string> role;
    if (role_var)
        role = *role_var;
    // Ends with exit code 1 as an ordinary result, not as an Error, because the message has
    // already been written here. Nothing is sent to the daemon in this case.
    if (!team) {
        console.err << "not running inside a Zuvo team session\n" << std::flush;
        co_return 1;
    }
    auto& out = console.out;
    // What the environment tells is written before the request, so these lines appear even when
    // the exchange below then fails.
    out << "team_id:    " << team->to_string() << '\n';
    if (session)
        out << "session_id: " << session->to_string() << '\n';
    if (role)
        out << "role:       " << util::printable_line(*role) << '\n';
    auto r = co_await get_team(*team, c, console);
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    // Unlike run_get, a team the daemon does not list is no failure here: the three lines below
    // are skipped and the command still ends with 0.
    if (!r->reply->teams.empty()) {
        const Team& t = r->reply->teams.front();
        out << "name:       " << cell(t.name) << '\n';
        out << "status:     " << tr::status_capitalised(t.status) << '\n';
        out << "workers:    " << t.worker_session_ids.size() << '\n';
    }
    co_return 0;
}

// Worker results are looked up by the text form of the session id, and a missing entry means that
// nothing has been reported yet.
std::string worker_state(const Team& t, const Uuid& worker) {
    auto it = t.worker_results.find(worker.to_string());
    if (it == t.worker_results.end())
        return "pending";
    const WorkerResult& w = it->second;
    // Tested before success, so that the source of the report wins: a stop_hook_fallback entry
    // with success set to true still reads "exited(unverified)", not "reported(success)".
    if (w.reported_via == WorkerReportSource::stop_hook_fallback)
        return "exited(unverified)";
    // success is an optional bool. Its presence is tested here and its value below; testing the
    // optional by itself would count a reported failure as a success.
    if (!w.success)
        return "reported(unknown)";
    return *w.success ? "reported(success)" : "reported(failure)";
}

asio::awaitable<BodyResult> run_workers(const team_action::Workers& a, Connection& c,
                                        Console& console) {
    auto r = co_await get_team(a.team_id, c, console);
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    if (r->reply->teams.empty())
        co_return util::Error::msg("team not found");
    const Team& t = r->reply->teams.front();
    // JSON output is the complete team record, the same as run_get prints, and not a JSON form of
    // the table below.
    if (a.json) {
        if (auto p = print_pretty(tr::to_pretty_json(t), console.out); !p)
            co_return p.error();
        co_return 0;
    }
    auto& out = console.out;
    out << Row{}.col("ID", 38).col("AGENT", 8).col("ROLE", 10).last("STATUS");
    // The leader comes first and is not part of worker_session_ids. Its last column holds the
    // status of the team, whereas the worker rows show what worker_state makes of their reports.
    out << Row{}
               .col(t.leader_session_id.to_string(), 38)
               .col(tr::agent_kind_name(t.leader_agent), 8)
               .col("leader", 10)
               .last(tr::status_lower(t.status));
    for (const auto& w : t.worker_session_ids)
        out << Row{}
                   .col(w.to_string(), 38)
                   .col(worker_agent_name(t, w), 8)
                   .col("worker", 10)
                   .last(worker_state(t, w));
    co_return 0;
}

// Follows the same order of tests as worker_state, with shorter words for the roster column. A
// change to how reports are classified belongs in both functions.
std::string result_word(const std::optional<WorkerResult>& r) {
    if (!r)
        return "-";
    if (r->reported_via == WorkerReportSource::stop_hook_fallback)
        return "unverified";
    if (!r->success)
        return "unknown";
    return *r->success ? "success" : "failure";
}

asio::awaitable<BodyResult> run_roster(const team_action::Roster& a, Connection& c,
                                       Console& console) {
    auto r = co_await exchange<msg::TeamRoster>(c, ClientMessage{request::GetTeamRoster{a.team_id}},
                                                console, team_id_is<msg::TeamRoster>(a.team_id));
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    // A reference into r, which lives in the coroutine frame until the command ends, so it stays
    // valid through all the output below.
    const auto& roster = *r->reply;
    if (a.json) {
        // Converted first and checked before anything is written, so a failure leaves no
        // half-printed JSON behind.
        auto members = tr::to_json_value(roster.members);
        if (!members)
            co_return members.error();
        // Queued assignments keep the wire writer's member order, like the team record.
        std::string queued_text;
        // write_value appends JSON text to the string. Parsing that text back gives a value that
        // can sit beside members in one object, so a single call to tr::pretty lays out both.
        write_value(queued_text, roster.queued_assignments);
        boost::json::object o;
        o["members"] = std::move(*members);
        o["queued_assignments"] = boost::json::parse(queued_text);
        console.out << tr::pretty(o) << '\n';
        co_return 0;
    }
    auto& out = console.out;
    out << Row{}
               .col("ID", 38)
               .col("NAME", 14)
               .col("ROLE", 10)
               .col("STATE", 9)
               .col("CTX", 7)
               .col("BRANCH", 34)
               .last("RESULT");
    for (const auto& m : roster.members) {
        std::string ctx = "-";
        // Both levels are optional: a member may have no usage at all, or usage without a
        // percentage, and either case keeps the dash. The cast makes the value print as a whole
        // number, such as 42%.
        if (m.usage && m.usage->context_pct)
            ctx = fmt::format("{}%", static_cast<unsigned>(*m.usage->context_pct));
        out << Row{}
                   .col(m.session_id.to_string(), 38)
                   .col(cell_or_dash(m.name), 14)
                   .col(cell_or_dash(m.role), 10)
                   .col(tr::state_word(m.state), 9)
                   .col(ctx, 7)
                   .col(cell_or_dash(m.branch), 34)
                   .last(result_word(m.result));
    }
    // Counts from one in the order the daemon lists the assignments, so the first line reads
    // "queued #1". Assignments without a name are told apart by their id.
    std::size_t n = 0;
    for (const auto& q : roster.queued_assignments)
        out << "queued #" << ++n << ": " << (q.name ? cell(*q.name) : std::string("unnamed"))
            << " (" << q.id.to_string() << ")\n";
    co_return 0;
}

// ---- lifecycle -------------------------------------------------------------------------------

asio::awaitable<BodyResult> run_create(const team_action::Create& a, Connection& c,
                                       Console& console) {
    TeamAgent agent = to_agent(a.agent, a.model, a.custom_cmd, a.args);
    std::optional<TeamPermissionMode> mode;
    // Checked before the request is built, so an unknown mode ends the command with nothing sent.
    // Without the option, mode stays empty and the request carries no mode.
    if (a.permission_mode) {
        mode = parse_team_permission_mode(*a.permission_mode);
        if (!mode)
            co_return util::Error::msg("invalid --permission-mode");
    }
    spdlog::info("creating team name={} agent={} headless={}", a.name, tr::agent_kind_name(agent),
                 a.headless);
    request::CreateTeam req;
    req.name = a.name;
    req.working_dir = a.working_dir;
    req.project_id = a.project_id;
    req.agent = agent;
    req.headless = a.headless;
    req.permission_mode = mode;
    req.node_id = a.node_id;
    // The reply names no request; a team created at the same time by another client has
    // another name.
    auto r = co_await exchange<msg::TeamCreated>(
        c, ClientMessage{std::move(req)}, console,
        [&](const msg::TeamCreated& t) { return t.team.name == a.name; });
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    const auto& reply = *r->reply;
    const std::string id = reply.team.id.to_string();
    console.out << "Team " << id << " created.\n";
    // Decided by the reply and not by a.headless, so the text matches what was created. The test
    // also guards the dereference of leader_session in the other branch.
    if (!reply.leader_session)
        console.out << "Headless team (no leader session). Drive workers with `zuvo team assign "
                    << id << " ...`.\n";
    else
        console.out << "Leader session: " << reply.leader_session->id.to_string() << " ["
                    << tr::agent_kind_name(reply.team.leader_agent) << "]\n";
    co_return 0;
}

asio::awaitable<BodyResult> run_delete(const team_action::Delete& a, Connection& c,
                                       Console& console) {
    const std::string id = a.team_id.to_string();
    spdlog::info("deleting team team_id={}", id);
    auto r = co_await exchange<msg::TeamDeleted>(c, ClientMessage{request::DeleteTeam{a.team_id}},
                                                 console, team_id_is<msg::TeamDeleted>(a.team_id));
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error deleting team team_id={} error={}", id,
                      *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    spdlog::debug("team deleted team_id={}", id);
    console.out << "Team " << r->reply->team_id.to_string() << " deleted.\n";
    co_return 0;
}

asio::awaitable<BodyResult> run_summary(const team_action::Summary& a, Connection& c,
                                        Console& console) {
    // Of the fields of UpdateTeam, this command fills in just the team id and the summary; the
    // text the user passes as the result is stored as the summary.
    request::UpdateTeam req;
    req.team_id = a.team_id;
    req.summary = a.result;
    auto r = co_await exchange<msg::TeamUpdated>(c, ClientMessage{std::move(req)}, console,
                                                 team_is<msg::TeamUpdated>(a.team_id));
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    console.out << "Summary recorded for team " << r->reply->team.id.to_string() << ".\n";
    co_return 0;
}

asio::awaitable<BodyResult> run_refresh(const team_action::RefreshContext& a, Connection& c,
                                        Console& console) {
    // Requests are built in named locals: g++ 12 destroys some temporaries of a co_await
    // expression twice.
    request::RefreshTeamLeader req{a.team_id, a.carryover};
    auto r = co_await exchange<msg::TeamLeaderRefreshScheduled>(
        c, ClientMessage{std::move(req)}, console,
        team_id_is<msg::TeamLeaderRefreshScheduled>(a.team_id));
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    // Integer division drops the remainder: a delay of 2500 ms is announced as 2s, and one below
    // 1000 ms as 0s.
    console.out << "Leader " << r->reply->leader_session_id.to_string()
                << " restarts with a fresh context in " << r->reply->delay_ms / 1000 << "s.\n";
    co_return 0;
}

asio::awaitable<BodyResult> run_models(const team_action::Models& a, Connection& c,
                                       Console& console) {
    request::ListAgentModels req{a.provider, a.refresh};
    // No predicate is passed, since the request concerns a provider and the list is not tied to a
    // team id that could be compared.
    auto r = co_await exchange<msg::AgentModelList>(c, ClientMessage{std::move(req)}, console);
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    const auto& models = r->reply->models;
    if (a.json) {
        if (auto p = print_pretty(tr::to_pretty_json(models), console.out); !p)
            co_return p.error();
        co_return 0;
    }
    // Comes after the JSON branch for the same reason as in run_ls: an empty list must remain
    // valid JSON there.
    if (models.empty()) {
        console.out << "no models available\n";
        co_return 0;
    }
    // The mark and its space are written ahead of the row, so recommended and other models keep
    // their columns aligned. This table has no heading line.
    for (const auto& m : models)
        console.out << (m.recommended ? '*' : ' ') << ' '
                    << Row{}
                           .col(cell(m.provider), 10)
                           .col(cell(m.id), 28)
                           .col(tr::tier_word(m.tier), 9)
                           .last(tr::source_word(m.source));
    co_return 0;
}

// ---- workers and coordination ----------------------------------------------------------------

// What a message means to a command's own reply loop: not its own (dropped), its own but not
// the end (read on), or the end of the command.
struct Handled {
    // Matters only while done is empty: it then decides whether own_loop passes over the message
    // silently or logs it as dropped.
    bool ours = false;
    // The optional says whether the command is over, and the BodyResult inside says how. The two
    // are kept apart because a finished command may have ended with an error.
    std::optional<BodyResult> done;
    static Handled drop() { return {}; }
    static Handled read_on() { return {true, std::nullopt}; }
    static Handled end(BodyResult r) { return {true, std::move(r)}; }
};

// Reads messages until `handle` ends the command; notices are printed, `error` ends the
// command, and what `handle` does not take is dropped. The callers make the loop before they
// await it, so that their lambdas are held in a std::function rather than in coroutine frames.
asio::awaitable<BodyResult> own_loop(Connection& c, Console& console,
                                     std::function<Handled(const ServerMessage&)> handle) {
    // Control passes from recv through the notice and error tests to handle, so a handler never
    // sees a ClientNotice or an Error and need not deal with them. The loop has no time limit of
    // its own.
    for (;;) {
        auto m = co_await c.recv();
        // A failed receive ends the command, since no further message can be expected to bring the
        // answer.
        if (!m)
            co_return m.error();
        if (auto* n = protocol::get_if<msg::ClientNotice>(&*m)) {
            connect::print_client_notice(n->notice, console.err);
            continue;
        }
        if (auto* e = protocol::get_if<msg::Error>(&*m))
            co_return daemon_error(e->message);
        Handled h = handle(*m);
        // Looked at before ours, because a finished command returns at once, and moves its result
        // out of h, which is local to this round.
        if (h.done)
            co_return std::move(*h.done);
        if (!h.ours)
            spdlog::debug(
                "recv_response: dropping unsolicited push while awaiting reply skipped={}",
                debug_string(*m));
    }
}

asio::awaitable<BodyResult> run_spawn_worker(const team_action::SpawnWorker& a, Connection& c,
                                             Console& console) {
    TeamAgent agent = to_agent(a.agent, a.model, a.custom_cmd, a.args);
    // Parsed before the request is filled in, so a mistyped tier is reported without a worker
    // being started.
    auto tier = parse_tier(a.tier);
    if (!tier)
        co_return tier.error();
    spdlog::info("spawning worker team_id={} agent={}", a.team_id.to_string(),
                 tr::agent_kind_name(agent));
    request::SpawnWorker req;
    req.team_id = a.team_id;
    req.working_dir = a.working_dir;
    req.name = a.name;
    req.agent = agent;
    req.role = a.role;
    req.tier = *tier;
    auto r = co_await exchange<msg::WorkerSpawned>(c, ClientMessage{std::move(req)}, console,
                                                   team_is<msg::WorkerSpawned>(a.team_id));
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    const auto& reply = *r->reply;
    // The agent is read from the team record in the reply, not from the command line, so the line
    // shows what the daemon recorded for the new worker, or the fallback name of worker_agent_name
    // if it has no entry.
    console.out << "Worker " << reply.worker_session.id.to_string() << " spawned ["
                << worker_agent_name(reply.team, reply.worker_session.id) << "] under team "
                << reply.team.id.to_string() << ".\n";
    co_return 0;
}

// The fields `assign` and `handoff` share; no permission mode, no extra arguments.
template <class Req, class Action> util::Result<Req> autopilot_request(const Action& a) {
    // Works for both request types because their shared fields have the same names. What one of
    // them needs beyond that is set by its caller, as run_handoff does with the timeout.
    TeamAgent agent = to_agent(a.agent, a.model, a.custom_cmd, {});
    auto tier = parse_tier(a.tier);
    if (!tier)
        return tier.error();
    Req req;
    req.team_id = a.team_id;
    req.worker_name = a.name;
    req.working_dir = a.working_dir;
    req.prompt = a.prompt;
    req.agent = std::move(agent);
    req.role = a.role;
    req.tier = *tier;
    return req;
}

// A worker spawned for this team is announced on standard error; a team message is ignored.
std::optional<Handled> progress(const ServerMessage& m, const Uuid& team, Console& console) {
    // An empty optional means that the message is not progress and the caller should go on to its
    // own test. A spawn for another team falls through to that as well.
    if (auto* s = protocol::get_if<msg::WorkerSpawned>(&m); s && s->team.id == team) {
        // Goes to standard error so that the standard output of assign holds nothing but the
        // worker id, and is flushed at once because the final answer may be a while in coming.
        console.err << "Worker spawned: " << s->worker_session.id.to_string() << '\n' << std::flush;
        return Handled::read_on();
    }
    // Claimed as the command's own without printing, which keeps traffic of this team from being
    // logged as unsolicited.
    if (auto* t = protocol::get_if<msg::TeamMessage>(&m); t && t->team_id == team)
        return Handled::read_on();
    return std::nullopt;
}

asio::awaitable<BodyResult> run_assign(const team_action::Assign& a, Connection& c,
                                       Console& console) {
    auto req = autopilot_request<request::Assign>(a);
    if (!req)
        co_return req.error();
    // Sends by hand and reads with own_loop instead of calling exchange, because messages about
    // the same team can come before the answer and one of them has to be shown.
    if (auto sent = co_await c.send(ClientMessage{std::move(*req)}); !sent)
        co_return sent.error();
    // The lambda captures by reference. That holds because the loop is awaited inside this
    // coroutine, so a, console and the other locals outlive it.
    auto loop = own_loop(c, console, [&](const ServerMessage& m) {
        if (auto p = progress(m, a.team_id, console))
            return *p;
        auto* w = protocol::get_if<msg::WorkerAssigned>(&m);
        if (!w || w->team_id != a.team_id)
            return Handled::drop();
        // A started worker gives its bare id on standard output, ready for a script to capture.
        // The queued and no-id cases write to standard error instead, so empty output with exit
        // code 0 means that no id is known yet.
        if (w->worker_session_id)
            console.out << w->worker_session_id->to_string() << '\n';
        else if (w->queued)
            console.err << "Queued at position " << w->queue_position.value_or(0) << " (assignment "
                        << (w->assignment_id ? w->assignment_id->to_string() : std::string("?"))
                        << "); starts when a worker slot frees.\n";
        else
            console.err << "Assignment accepted but no worker id returned.\n";
        return Handled::end(0);
    });
    co_return co_await std::move(loop);
}

asio::awaitable<BodyResult> run_handoff(const team_action::Handoff& a, Connection& c,
                                        Console& console) {
    auto req = autopilot_request<request::Handoff>(a);
    if (!req)
        co_return req.error();
    // Set just when the user gave a timeout; 30 becomes 30000. Otherwise the field stays as
    // autopilot_request left it.
    if (a.timeout)
        req->timeout_ms = seconds_to_millis(*a.timeout);
    if (auto sent = co_await c.send(ClientMessage{std::move(*req)}); !sent)
        co_return sent.error();
    auto loop = own_loop(c, console, [&](const ServerMessage& m) {
        if (auto p = progress(m, a.team_id, console))
            return *p;
        auto* h = protocol::get_if<msg::HandoffResult>(&m);
        if (!h || h->team_id != a.team_id)
            return Handled::drop();
        const std::string worker = h->worker_session_id.to_string();
        // completed says that the worker reported, not that it succeeded. success is then "true",
        // "false", or "?" when the report did not say. The exit code is 0 in all these cases and
        // after a timeout, so scripts must read the text.
        if (h->completed)
            console.out << "Worker " << worker << " reported success="
                        << (h->success ? (*h->success ? "true" : "false") : "?")
                        << " result=" << util::printable(h->result.value_or("")) << '\n';
        else
            console.out << "Handoff timed out for worker " << worker << "; resume with --wait-id "
                        << (h->wait_id ? h->wait_id->to_string() : std::string("?")) << '\n';
        return Handled::end(0);
    });
    co_return co_await std::move(loop);
}

asio::awaitable<BodyResult> run_wait(const team_action::Wait& a, Connection& c, Console& console) {
    request::TeamWait req;
    req.team_id = a.team_id;
    req.for_session_ids = a.for_workers;
    if (a.timeout)
        req.timeout_ms = seconds_to_millis(*a.timeout);
    // The id that an earlier wait or handoff printed after timing out; passing it on lets that
    // wait be resumed.
    req.wait_id = a.wait_id;
    // This reply depends on the workers' progress and may be long in coming, which is why this
    // exchange asks for the daemon_paced kind of waiting.
    auto r = co_await exchange<msg::TeamWaitResult>(c, ClientMessage{std::move(req)}, console,
                                                    team_id_is<msg::TeamWaitResult>(a.team_id),
                                                    connect::ReplyWait::daemon_paced);
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    const auto& w = *r->reply;
    for (const auto& id : w.completed_workers)
        console.out << "completed " << id.to_string() << '\n';
    for (const auto& id : w.pending_workers)
        console.out << "pending " << id.to_string() << '\n';
    // Printed after both lists, so a timeout still shows who finished and who did not. It is not
    // an error: the exit code stays 0.
    if (w.timed_out)
        console.out << "timed out; resume with --wait-id "
                    << (w.wait_id ? w.wait_id->to_string() : std::string("?")) << '\n';
    co_return 0;
}

asio::awaitable<BodyResult> run_send(const team_action::Send& a, Connection& c, Console& console) {
    // Resolved once and kept, since the same id goes into the request and into the predicate that
    // recognises the relayed message. A failure here ends the command with nothing sent.
    auto from = resolve_session_id(a.from);
    if (!from)
        co_return from.error();
    request::RelayTeamMessage req;
    req.team_id = a.team_id;
    req.from_session_id = *from;
    req.to_session_id = a.to;
    req.payload = a.message;
    // The relayed message comes back to its sender; another member's message is not the reply.
    auto r = co_await exchange<msg::TeamMessage>(
        c, ClientMessage{std::move(req)}, console, [&](const msg::TeamMessage& m) {
            return m.team_id == a.team_id && m.message.from_session_id == *from &&
                   m.message.payload == a.message;
        });
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    console.out << "ok\n";
    co_return 0;
}

// One inbox entry as one compact line, members in key order.
std::string inbox_line(const InboxEntry& e) {
    // The keys are written by hand to fix their order, while write_value encodes the values as
    // JSON, so quotes and line breaks in a payload cannot split the line.
    std::string line = "{\"delivered_at\":";
    write_value(line, e.delivered_at);
    line += ",\"from\":";
    write_value(line, e.from_session_id);
    line += ",\"payload\":";
    write_value(line, e.payload);
    line += ",\"seq\":";
    line += std::to_string(e.seq);
    line += '}';
    return line;
}

asio::awaitable<BodyResult> run_inbox(const team_action::Inbox& a, Connection& c,
                                      Console& console) {
    auto session = resolve_session_id(a.session);
    if (!session)
        co_return session.error();
    // Without --since, reading starts from 0. From then on the cursor is moved by the daemon's
    // next_seq and not by counting entries here.
    std::uint64_t cursor = a.since.value_or(0);
    for (;;) {
        request::GetTeamInbox req{a.team_id, *session, cursor};
        if (auto sent = co_await c.send(ClientMessage{req}); !sent)
            co_return sent.error();
        // Filled by the handler just before it ends the loop with 0, so it holds a value exactly
        // when the loop succeeded.
        std::optional<std::uint64_t> next;
        auto loop = own_loop(c, console, [&](const ServerMessage& m) {
            auto* i = protocol::get_if<msg::TeamInbox>(&m);
            // The session is compared along with the team, because members of one team have
            // separate inboxes.
            if (!i || i->team_id != a.team_id || i->session_id != *session)
                return Handled::drop();
            for (const auto& e : i->messages)
                console.out << inbox_line(e) << '\n';
            next = i->next_seq;
            return Handled::end(0);
        });
        auto r = co_await std::move(loop);
        // Must stay ahead of the use of *next: after an error the handler may not have run to its
        // end, and next would be empty.
        if (!r || *r != 0)
            co_return r;
        // Flushed before the pause, so that a program reading the output of --watch gets the
        // entries now and not when a buffer fills.
        console.out.flush();
        // Moves on even when no entries came, so the next round asks from where the daemon says
        // this one stopped and entries already printed are not requested again.
        cursor = *next;
        if (!a.watch)
            co_return 0;
        // Waits one second between polls without blocking the executor's thread. With --watch the
        // loop has no normal end; a failed send or an error from own_loop stops it.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(1));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<BodyResult> run_report(const team_action::Report& a, Connection& c,
                                       Console& console) {
    // Equal flags mean that both or neither were given. Once this has passed, a.success alone
    // tells the outcome: with --failure it is false, and that is what the request carries.
    if (a.success == a.failure)
        co_return util::Error::msg("exactly one of --success or --failure is required");
    auto session = resolve_session_id(a.session);
    if (!session)
        co_return session.error();
    request::ReportWorkerResult req;
    req.team_id = a.team_id;
    req.worker_session_id = *session;
    req.success = a.success;
    req.result = a.result;
    // Marks the result as reported by the worker itself. With stop_hook_fallback here,
    // worker_state and result_word would show it as unverified whatever success says.
    req.reported_via = WorkerReportSource::explicit_;
    if (auto sent = co_await c.send(ClientMessage{std::move(req)}); !sent)
        co_return sent.error();
    auto loop = own_loop(c, console, [&](const ServerMessage& m) {
        // An update of this team can arrive ahead of the confirmation; it is taken as the
        // command's own and reading goes on.
        if (auto* u = protocol::get_if<msg::TeamUpdated>(&m); u && u->team.id == a.team_id)
            return Handled::read_on();
        auto* w = protocol::get_if<msg::WorkerResultReceived>(&m);
        // The worker is compared too, since another worker of the same team may report at the same
        // moment and its confirmation is not the answer to this command.
        if (!w || w->team_id != a.team_id || w->worker_session_id != *session)
            return Handled::drop();
        // The counts cover the whole team: "reported 2/3" means that one worker has yet to report.
        console.out << "reported " << w->reported_count << '/' << w->total_workers << '\n';
        return Handled::end(0);
    });
    co_return co_await std::move(loop);
}

std::string merge_status(const MergePreview& e) {
    // The order of the tests is the order of importance: an error hides any conflicts, and
    // conflicts hide the merged flag.
    if (e.error)
        return "error: " + util::printable_line(*e.error);
    if (!e.conflicts.empty()) {
        std::string s = "conflicts: ";
        for (std::size_t i = 0; i < e.conflicts.size(); ++i) {
            // The separator goes before every path but the first, so two paths read "conflicts: a,
            // b" with no trailing comma.
            if (i)
                s += ", ";
            s += util::printable_line(e.conflicts[i]);
        }
        return s;
    }
    // "clean" means no error and no conflicts, but also not merged, as a preview can report.
    return e.merged ? "merged" : "clean";
}

asio::awaitable<BodyResult> run_merge(const team_action::Merge& a, Connection& c,
                                      Console& console) {
    request::TeamMerge req;
    req.team_id = a.team_id;
    // With no workers named, the field stays unset rather than being sent as an empty list, so the
    // daemon can tell "no choice made" from a list.
    if (!a.workers.empty())
        req.worker_session_ids = a.workers;
    req.target_branch = a.target_branch;
    // Merging has to be asked for: without --apply the request is a dry run.
    req.dry_run = !a.apply;
    auto r = co_await exchange<msg::TeamMergeResult>(c, ClientMessage{std::move(req)}, console,
                                                     team_id_is<msg::TeamMergeResult>(a.team_id));
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    const auto& m = *r->reply;
    // The heading follows the reply's own dry_run and not the command line, so it states what the
    // daemon says it did.
    console.out << (m.dry_run ? "Preview" : "Merged") << " into " << cell(m.target_branch) << '\n';
    for (const auto& e : m.entries)
        console.out << "  " << pad_right(cell(e.branch), 34) << " +"
                    << pad_right(std::to_string(e.ahead_commits), 4) << ' '
                    << pad_right(std::to_string(e.changed_files.size()), 3) << " files  "
                    << merge_status(e) << '\n';
    co_return 0;
}

} // namespace

// Not a coroutine: the visitor, a lambda, runs at once and hands back the action's own
// coroutine.
asio::awaitable<BodyResult> run_team_command(const TeamAction& action, Connection& c,
                                             Console& console) {
    // The run_ coroutines take the action, connection and console by reference and start only when
    // awaited, so the caller must keep all three alive until the returned awaitable has finished.
    return std::visit(
        [&](const auto& a) -> asio::awaitable<BodyResult> {
            using A = std::remove_cvref_t<decltype(a)>;
            // The if constexpr chain compiles just the matching branch for each alternative, which
            // is needed because the run_ functions accept different types. An alternative added to
            // TeamAction without a branch here still compiles and ends in unavailable().
            if constexpr (std::is_same_v<A, team_action::Ls>)
                return run_ls(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Get>)
                return run_get(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Status>)
                return run_status(c, console);
            else if constexpr (std::is_same_v<A, team_action::Workers>)
                return run_workers(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Roster>)
                return run_roster(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Create>)
                return run_create(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Delete>)
                return run_delete(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Summary>)
                return run_summary(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::RefreshContext>)
                return run_refresh(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Models>)
                return run_models(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::SpawnWorker>)
                return run_spawn_worker(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Assign>)
                return run_assign(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Handoff>)
                return run_handoff(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Wait>)
                return run_wait(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Send>)
                return run_send(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Inbox>)
                return run_inbox(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Report>)
                return run_report(a, c, console);
            else if constexpr (std::is_same_v<A, team_action::Merge>)
                return run_merge(a, c, console);
            else
                return unavailable();
        },
        action);
}

} // namespace zuvo::client
