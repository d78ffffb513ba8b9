// The session, cluster and node commands: one request, its reply, and the printed result.
#include "commands/session.hpp"

#include "commands/exchange.hpp"
#include "commands/processes.hpp"
#include "commands/stream.hpp"
#include "utf8.hpp"

#include <zuvo/protocol/cluster.hpp>
#include <zuvo/protocol/list_stream.hpp>
#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/env_compat.hpp>
#include <zuvo/util/terminal_text.hpp>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <ostream>

namespace zuvo::client {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace protocol;
using connect::Connection;

// ---------------------------------------------------------------------------------------------
// Shared helpers

std::string resolve_dir_to_absolute(const std::string& dir) {
    std::error_code ec;
    // canonical resolves symbolic links and dot segments, but it fails when the path does not
    // exist.
    auto canonical = fs::canonical(dir, ec);
    if (!ec)
        return decode_utf8_lossy(canonical.string());
    // For a path that cannot be resolved, the text is joined to the working directory without
    // being tidied: "../x" in /home/u becomes "/home/u/../x". An absolute `dir` replaces the
    // working directory in the join. The call also resets `ec`, so the next test sees only its own
    // outcome.
    auto cwd = fs::current_path(ec);
    if (ec)
        return dir;
    return decode_utf8_lossy((cwd / dir).string());
}

// A given id wins and the environment is not read. Otherwise the variable must be set and hold a
// UUID; a malformed value is reported rather than treated as unset.
util::Result<Uuid> resolve_session_id(const std::optional<Uuid>& explicit_id) {
    if (explicit_id)
        return *explicit_id;
    auto value = util::env_compat::var("SESSION_ID");
    if (!value)
        return util::Error::msg(
            "session id is required (pass --session or set KEPMAR_SESSION_ID/ZUVO_SESSION_ID)");
    auto id = parse_uuid(*value);
    if (!id)
        return util::Error::msg(
            fmt::format("session environment is not a valid UUID: {}", id.error().message));
    return *id;
}

// The lenient counterpart of resolve_session_id: an unset variable and a malformed one both give
// none, so a caller cannot tell them apart.
std::optional<Uuid> uuid_from_env(std::string_view suffix) {
    auto v = util::env_compat::var(suffix);
    if (!v)
        return std::nullopt;
    auto id = parse_uuid(*v);
    if (!id)
        return std::nullopt;
    return *id;
}

namespace {

std::string mode_display(SessionMode m) {
    switch (m) {
    case SessionMode::pty:
        return "Pty";
    case SessionMode::sdk:
        return "Sdk";
    case SessionMode::adopted:
        return "Adopted";
    }
    // Reached only by a value outside the listed enumerators. The switch has no default, so a
    // compiler can warn when a new mode is not handled.
    return "Pty";
}

std::string padded(std::string_view text, std::size_t width) {
    return pad_right(text, width);
}

} // namespace

void print_cluster_status(const ClusterInfo& cluster, std::ostream& out) {
    out << "Cluster Status\n==============\n";
    out << "  Node ID:        " << cluster.node_id.to_string();
    if (cluster.display_name)
        out << " (" << util::printable_line(*cluster.display_name) << ")";
    out << "\n\n";
    // Without peers the table heading is left out as well.
    if (cluster.peers.empty()) {
        out << "No peers.\n";
        return;
    }
    out << padded("PEER ID", 38) << ' ' << padded("NAME", 18) << ' ' << padded("ADDRESS", 24) << ' '
        << padded("CONNECTED", 10) << '\n';
    // Daemon-sent text is escaped before it is padded, so the width is worked out on the text that
    // is really printed. A peer without a name shows "-".
    for (const auto& p : cluster.peers)
        out << padded(p.id.to_string(), 38) << ' '
            << padded(util::printable_line(p.display_name.value_or("-")), 18) << ' '
            << padded(util::printable_line(p.address), 24) << ' '
            << padded(p.connected ? "yes" : "no", 10) << '\n';
}

namespace {

// Replies that name a session are taken only for the session asked about.
auto for_session(const Uuid& id) {
    // The id is copied into the lambda, so the test does not depend on how long the caller's
    // reference lives. The generic parameter lets it serve each reply type that has a
    // `session_id`.
    return [id](const auto& reply) { return reply.session_id == id; };
}

// The indented lines under a "Session created" or "Session adopted" heading; the caller prints the
// id itself.
void print_session(const SessionInfo& s, std::ostream& out) {
    out << "  Mode: " << mode_display(s.mode) << '\n';
    out << "  Dir:  " << util::printable_line(s.working_dir) << '\n';
    if (s.name)
        out << "  Name: " << util::printable_line(*s.name) << '\n';
}

// ---------------------------------------------------------------------------------------------
// Bodies

asio::awaitable<BodyResult> run_new(const commands::New& cmd, Connection& c, Console& console) {
    // Resolved once, so the log line and the request carry the same path.
    const std::string dir = resolve_dir_to_absolute(cmd.dir);
    spdlog::info("creating new session mode=pty name={} project_id=None dir={}",
                 cmd.name.value_or("None"), dir);
    request::NewSession req;
    req.working_dir = dir;
    req.mode = SessionMode::pty;
    req.name = cmd.name;
    req.provider = AgentProvider::claude;
    req.hidden = false;
    // The outcome has two layers, and the bodies below check them in the same order: `r` fails
    // when the exchange itself failed, and `daemon_error` is set when the daemon answered with an
    // error. Only after both checks is `reply` read.
    auto r = co_await exchange<msg::SessionCreated>(c, ClientMessage{std::move(req)}, console);
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error on new session error={}", *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    const auto& s = r->reply->session;
    spdlog::debug("session created session_id={}", s.id.to_string());
    console.out << "Session created: " << s.id.to_string() << '\n';
    print_session(s, console.out);
    co_return 0;
}

// One line of the `ls` table.
void append_ls_row(std::string& out, const SessionInfo& s) {
    // Rows go to a string, not to the stream, so that run_ls can hold them back until the whole
    // list has been read. The directory is last and unpadded, so its length moves no other column.
    out += padded(s.id.to_string(), 38);
    out += ' ';
    out += padded(enum_text(s.mode), 8);
    out += ' ';
    out += padded(std::to_string(s.attached_clients), 8);
    out += ' ';
    out += util::printable_line(s.working_dir);
    out += '\n';
}

asio::awaitable<BodyResult> run_ls(Connection& c, Console& console) {
    spdlog::info("listing sessions");
    // A long list is turned into table rows record by record as it is read, so that neither
    // the whole parse of the message nor all its records are held; the rows are printed only
    // once the whole message has read cleanly. A message that does not read that way is read
    // whole, which reports its error.
    std::string rows;
    std::size_t count = 0;
    // The reader works on its own `these` and `n` and hands them over only after a complete read.
    // If it stops halfway, `rows` is still empty, and the whole-message path can fill it without
    // listing sessions twice. On success it returns an empty SessionList, which lets the exchange
    // below finish as usual.
    c.read_text_first([&](std::string_view text) -> std::optional<ServerMessage> {
        std::string these;
        std::size_t n = 0;
        if (!protocol::read_list_each<msg::SessionList, SessionInfo>(
                text, "sessions", [&](SessionInfo&& s) {
                    append_ls_row(these, s);
                    ++n;
                }))
            return std::nullopt;
        rows = std::move(these);
        count = n;
        return ServerMessage{msg::SessionList{}};
    });
    auto r =
        co_await exchange<msg::SessionList>(c, ClientMessage{request::ListSessions{}}, console);
    // The reader refers to `rows` and `count` in this coroutine's frame, so it is taken off the
    // connection before any return below; left in place, it would refer to destroyed variables.
    c.read_text_first({});
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error listing sessions error={}", *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    // Adds rows only when the message was read whole. After three sessions were read record by
    // record, `count` is already 3 and this list is empty, so the loop does nothing.
    for (const auto& s : r->reply->sessions) {
        append_ls_row(rows, s);
        ++count;
    }
    spdlog::debug("received session list count={}", count);
    // The count covers both ways of reading; testing `sessions` for emptiness would wrongly report
    // none after a record-by-record read.
    if (count == 0) {
        console.out << "No active sessions.\n";
        co_return 0;
    }
    console.out << padded("ID", 38) << ' ' << padded("MODE", 8) << ' ' << padded("CLIENTS", 8)
                << " DIR\n";
    // Each row already ends in a newline.
    console.out << rows;
    co_return 0;
}

asio::awaitable<BodyResult> run_send(const commands::Send& cmd, Connection& c, Console& console) {
    // Only the length of the prompt is logged, not its text.
    spdlog::info("sending input to session session_id={} input_len={} detach={}",
                 cmd.session.to_string(), cmd.prompt.size(), cmd.detach);
    request::SendInput req;
    req.session_id = cmd.session;
    req.input = cmd.prompt;
    // The prompt is sent without an exchange, as no single reply is awaited; what follows depends
    // on `detach`.
    if (auto sent = co_await c.send(ClientMessage{std::move(req)}); !sent)
        co_return sent.error();
    // Detached, the command ends as soon as the send has succeeded, so the line below confirms the
    // sending and not any work done by the session.
    if (cmd.detach) {
        console.out << "Prompt sent to session " << cmd.session.to_string() << " (detached).\n";
        co_return 0;
    }
    // The exit result is the one the stream ends with.
    co_return co_await stream_output(c, cmd.session, console.out, console.err);
}

// Attaches without printing anything. A failed Result means the exchange broke down, a string
// inside it is the daemon's error text, and an empty optional means attached. The daemon's text is
// handed back raw because run_attach and run_open word that failure differently.
asio::awaitable<util::Result<std::optional<std::string>>> attach(const Uuid& session, Connection& c,
                                                                 Console& console) {
    auto r = co_await exchange<msg::Attached>(c, ClientMessage{request::Attach{session}}, console,
                                              for_session(session));
    if (!r)
        co_return r.error();
    co_return r->daemon_error;
}

asio::awaitable<BodyResult> run_attach(const commands::Attach& cmd, Connection& c,
                                       Console& console) {
    spdlog::info("attaching to session session_id={}", cmd.session.to_string());
    auto r = co_await attach(cmd.session, c, console);
    if (!r)
        co_return r.error();
    // `*r` is the optional error and `**r` its text; an empty optional goes on to the stream.
    if (*r) {
        spdlog::error("server returned error on attach session_id={} error={}",
                      cmd.session.to_string(), **r);
        co_return daemon_error(**r);
    }
    spdlog::debug("attach confirmed session_id={}", cmd.session.to_string());
    // Status text goes to the error stream, so standard output carries the session's output alone.
    // It is flushed so that it shows before streaming starts.
    console.err << "Attached to session " << cmd.session.to_string() << ". Streaming output...\n"
                << std::flush;
    co_return co_await stream_output(c, cmd.session, console.out, console.err);
}

asio::awaitable<BodyResult> run_kill(const commands::Kill& cmd, Connection& c, Console& console) {
    spdlog::info("killing session session_id={}", cmd.session.to_string());
    // The test on the session id keeps a SessionKilled for another session from being taken as the
    // answer.
    auto r = co_await exchange<msg::SessionKilled>(
        c, ClientMessage{request::KillSession{cmd.session}}, console, for_session(cmd.session));
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error killing session session_id={} error={}",
                      cmd.session.to_string(), *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    spdlog::debug("session killed session_id={}", cmd.session.to_string());
    console.out << "Session " << r->reply->session_id.to_string() << " killed.\n";
    co_return 0;
}

// Asks for the status and leaves the layout to print_cluster_status.
asio::awaitable<BodyResult> run_cluster_status(Connection& c, Console& console) {
    spdlog::info("requesting cluster status");
    auto r =
        co_await exchange<msg::ClusterStatus>(c, ClientMessage{request::ClusterStatus{}}, console);
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error on cluster status error={}", *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    spdlog::debug("received cluster status node_id={}", r->reply->cluster.node_id.to_string());
    print_cluster_status(r->reply->cluster, console.out);
    co_return 0;
}

asio::awaitable<BodyResult> run_adopt(const commands::Adopt& cmd, Connection& c, Console& console) {
    std::uint32_t pid = 0;
    // A given pid skips the prompt. Otherwise the user picks a process before anything is sent,
    // and a failed pick ends the command with no request made.
    if (cmd.pid) {
        pid = *cmd.pid;
    } else {
        auto picked = pick_claude_process_interactively(console.in, console.out);
        if (!picked)
            co_return picked.error();
        pid = *picked;
    }
    spdlog::info("adopting Claude process into daemon pid={} name={} dir={}", pid,
                 cmd.name.value_or("None"), cmd.dir.value_or("None"));
    request::AdoptSession req;
    req.pid = pid;
    req.name = cmd.name;
    req.working_dir = cmd.dir;
    auto r = co_await exchange<msg::SessionCreated>(c, ClientMessage{std::move(req)}, console);
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error on adopt pid={} error={}", pid, *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    const auto& s = r->reply->session;
    spdlog::debug("session adopted session_id={} pid={}", s.id.to_string(), pid);
    console.out << "Session adopted: " << s.id.to_string() << '\n';
    // The pid is the one chosen above, not a value from the reply.
    console.out << "  PID:  " << pid << '\n';
    print_session(s, console.out);
    co_return 0;
}

asio::awaitable<BodyResult> run_rename_node(const commands::RenameNode& cmd, Connection& c,
                                            Console& console) {
    // The id is checked before sending, so a malformed one fails here and the daemon is not asked.
    auto id = parse_uuid(cmd.node_id);
    if (!id)
        co_return util::Error::msg(id.error().message).context("invalid node_id - must be a UUID");
    spdlog::info("renaming cluster node node_id={} new_name={}", id->to_string(), cmd.name);
    request::RenameNode req;
    req.node_id = *id;
    req.name = cmd.name;
    // No test is passed, so the acknowledgement is taken by its type alone.
    auto r = co_await exchange<msg::ClusterActionAck>(c, ClientMessage{std::move(req)}, console);
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error renaming node node_id={} error={}", id->to_string(),
                      *r->daemon_error);
        // Unlike the other bodies, this one prints the daemon's error itself and returns exit code
        // 1 as a value, so the caller gets a finished result and not a failure to report.
        console.err << "error: " << util::printable(*r->daemon_error) << '\n' << std::flush;
        co_return 1;
    }
    spdlog::debug("rename acknowledged node_id={} new_name={}", id->to_string(), cmd.name);
    console.out << util::printable(r->reply->message) << '\n';
    co_return 0;
}

asio::awaitable<BodyResult> run_discover(Connection& c, Console& console) {
    spdlog::info("discovering nodes");
    auto r = co_await exchange<msg::DiscoveredNodes>(c, ClientMessage{request::DiscoverNodes{}},
                                                     console);
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error on discover error={}", *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    const auto& reply = *r->reply;
    spdlog::debug("received discovered nodes node_count={}", reply.nodes.size());
    // The daemon's remark goes to the error stream, before the node check, so it is shown even
    // when the list is empty and stays out of a redirected table.
    if (reply.message)
        console.err << util::printable(*reply.message) << '\n' << std::flush;
    if (reply.nodes.empty()) {
        console.out << "No Zuvo nodes discovered on the Tailscale network.\n";
        co_return 0;
    }
    console.out << padded("ADDRESS", 24) << ' ' << padded("HOSTNAME", 20) << ' '
                << padded("REACHABLE", 10) << ' ' << padded("ZUVOD", 8) << ' '
                << padded("VERSION", 10) << " NAME\n";
    // Missing host names, versions and display names show as "-", which keeps the columns in line.
    // The display name is last and so needs no padding.
    for (const auto& n : reply.nodes)
        console.out << padded(util::printable_line(n.address), 24) << ' '
                    << padded(util::printable_line(n.hostname.value_or("-")), 20) << ' '
                    << padded(n.reachable ? "yes" : "no", 10) << ' '
                    << padded(n.is_zuvo_daemon ? "yes" : "no", 8) << ' '
                    << padded(util::printable_line(n.daemon_version.value_or("-")), 10) << ' '
                    << util::printable_line(n.display_name.value_or("-")) << '\n';
    co_return 0;
}

asio::awaitable<BodyResult> run_open(const commands::Open& cmd, Connection& c, Console& console) {
    const std::string dir = resolve_dir_to_absolute(cmd.dir);
    // The shell is chosen in this order: the one given with the command, then SHELL when it is set
    // and valid UTF-8, then bash. With no option and SHELL=/bin/zsh, "/bin/zsh" is sent.
    std::string shell = "bash";
    if (cmd.shell) {
        shell = *cmd.shell;
    } else if (const char* env = std::getenv("SHELL"); env && is_valid_utf8(env)) {
        shell = env;
    }
    spdlog::info("opening terminal session dir={} name={} command={}", dir,
                 cmd.name.value_or("None"), shell);
    request::OpenTerminal req;
    req.working_dir = dir;
    req.command = shell;
    req.name = cmd.name;
    auto r = co_await exchange<msg::TerminalOpened>(c, ClientMessage{std::move(req)}, console);
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error opening terminal error={}", *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    // The reply supplies the id that the attach request and the stream below both need.
    const Uuid id = r->reply->session.id;
    spdlog::debug("terminal opened session_id={} command={}", id.to_string(), shell);
    // Printed to the error stream and flushed before attaching, which leaves standard output to
    // the terminal's own output.
    console.err << "Terminal opened: " << id.to_string() << " (" << shell << ")\n"
                << "Attaching... Press Ctrl+C to detach.\n"
                << std::flush;
    // Opening and attaching are two requests, and the stream starts only after the second is
    // confirmed.
    auto attached = co_await attach(id, c, console);
    if (!attached)
        co_return attached.error();
    if (*attached) {
        spdlog::error("attach error after open terminal error={}", **attached);
        // The prefix tells this failure apart from one in opening the terminal, which has already
        // succeeded here.
        co_return util::Error::msg(fmt::format("attach error: {}", **attached));
    }
    co_return co_await stream_output(c, id, console.out, console.err);
}

asio::awaitable<BodyResult> run_tag(const commands::Tag& cmd, Connection& c, Console& console) {
    spdlog::info("setting session tags session_id={} tags={}", cmd.session.to_string(),
                 fmt::format("{}", fmt::join(cmd.tags, ",")));
    request::TagSession req;
    req.session_id = cmd.session;
    req.tags = cmd.tags;
    // Waits for the update of this very session; tag updates that name another one are not taken.
    auto r = co_await exchange<msg::SessionTagsUpdated>(c, ClientMessage{std::move(req)}, console,
                                                        for_session(cmd.session));
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error setting tags session_id={} error={}",
                      cmd.session.to_string(), *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    const auto& reply = *r->reply;
    spdlog::debug("tags updated session_id={}", reply.session_id.to_string());
    // What is printed are the tags in the reply, not those in the command. An empty list gets its
    // own wording, as "tags: " with nothing after it would be unclear.
    if (reply.tags.empty())
        console.out << "Session " << reply.session_id.to_string() << " tags cleared.\n";
    else
        console.out << "Session " << reply.session_id.to_string() << " tags: "
                    << util::printable_line(fmt::format("{}", fmt::join(reply.tags, ", "))) << '\n';
    co_return 0;
}

// Fetches the export in one reply and writes it to standard output; the suggested file name is
// only reported in the JSON form, and no file is created.
asio::awaitable<BodyResult> run_export(const commands::Export& cmd, Connection& c,
                                       Console& console) {
    spdlog::info("exporting session session_id={} format={}", cmd.session.to_string(), cmd.format);
    auto r = co_await exchange<msg::SessionExport>(
        c, ClientMessage{request::ExportSession{cmd.session}}, console, for_session(cmd.session));
    if (!r)
        co_return r.error();
    if (r->daemon_error) {
        spdlog::error("server returned error exporting session session_id={} error={}",
                      cmd.session.to_string(), *r->daemon_error);
        co_return daemon_error(*r->daemon_error);
    }
    const auto& reply = *r->reply;
    spdlog::debug("received session export session_id={} filename={}", reply.session_id.to_string(),
                  reply.filename);
    // The JSON form is one object on one line, with its keys in a fixed order: content, filename,
    // session_id. The id is put between quotes directly, since UUID text has only hexadecimal
    // digits and hyphens and needs no escaping.
    if (cmd.format == "json") {
        std::string line = "{\"content\":";
        write_value(line, reply.content);
        line += ",\"filename\":";
        write_value(line, reply.filename);
        line += ",\"session_id\":\"" + reply.session_id.to_string() + "\"}";
        console.out << line << '\n';
    } else {
        // Every format other than "json" ends up here. The content is written unchanged and with
        // no newline added, so redirected output holds just the exported text.
        console.out << reply.content;
    }
    co_return 0;
}

} // namespace

// Tells whether run_session_command has a branch for the command, without running it. The two
// lists must be kept in step: a type named only here would end in that function's final error, and
// one named only there would be denied here.
bool is_session_command(const Commands& command) {
    return std::visit(
        [](const auto& c) {
            using C = std::remove_cvref_t<decltype(c)>;
            // The visitor is instantiated per alternative and compares exact types. `c` is a const
            // reference, so without remove_cvref_t none of these comparisons would hold.
            return std::is_same_v<C, commands::New> || std::is_same_v<C, commands::Ls> ||
                   std::is_same_v<C, commands::Send> || std::is_same_v<C, commands::Attach> ||
                   std::is_same_v<C, commands::Kill> ||
                   std::is_same_v<C, commands::ClusterStatus> ||
                   std::is_same_v<C, commands::Adopt> || std::is_same_v<C, commands::RenameNode> ||
                   std::is_same_v<C, commands::Discover> || std::is_same_v<C, commands::Open> ||
                   std::is_same_v<C, commands::Tag> || std::is_same_v<C, commands::Export>;
        },
        command);
}

// Tries the alternatives one by one; at most one matches, so the order of the tests does not
// affect the result. The bodies take references to the command, the connection and the console,
// which must outlive the wait.
asio::awaitable<BodyResult> run_session_command(const Commands& command, Connection& c,
                                                Console& console) {
    if (auto* x = std::get_if<commands::New>(&command))
        co_return co_await run_new(*x, c, console);
    // Ls, ClusterStatus and Discover are only tested for, because their bodies take no options.
    if (std::holds_alternative<commands::Ls>(command))
        co_return co_await run_ls(c, console);
    if (auto* x = std::get_if<commands::Send>(&command))
        co_return co_await run_send(*x, c, console);
    if (auto* x = std::get_if<commands::Attach>(&command))
        co_return co_await run_attach(*x, c, console);
    if (auto* x = std::get_if<commands::Kill>(&command))
        co_return co_await run_kill(*x, c, console);
    if (std::holds_alternative<commands::ClusterStatus>(command))
        co_return co_await run_cluster_status(c, console);
    if (auto* x = std::get_if<commands::Adopt>(&command))
        co_return co_await run_adopt(*x, c, console);
    if (auto* x = std::get_if<commands::RenameNode>(&command))
        co_return co_await run_rename_node(*x, c, console);
    if (std::holds_alternative<commands::Discover>(command))
        co_return co_await run_discover(c, console);
    if (auto* x = std::get_if<commands::Open>(&command))
        co_return co_await run_open(*x, c, console);
    if (auto* x = std::get_if<commands::Tag>(&command))
        co_return co_await run_tag(*x, c, console);
    if (auto* x = std::get_if<commands::Export>(&command))
        co_return co_await run_export(*x, c, console);
    // Reached by the alternatives for which is_session_command returns false; they give a failure
    // and nothing is sent.
    co_return util::Error::msg("this command is not available in this build");
}

} // namespace zuvo::client
