// The frame of one invocation: local commands run at once; daemon commands resolve the address
// and token, connect and authenticate once, and run their body on that connection. The one
// place that prints a failure and sets the exit status.
#include "dispatch.hpp"

#include "commands/diagnostics.hpp"
#include "commands/file.hpp"
#include "commands/git.hpp"
#include "commands/guide.hpp"
#include "commands/processes.hpp"
#include "commands/profile.hpp"
#include "commands/project.hpp"
#include "commands/session.hpp"
#include "commands/task.hpp"
#include "commands/team.hpp"
#include "commands/version.hpp"
#include "config_files.hpp"
#include "connection/connect.hpp"
#include "daemon_config.hpp"
#include "hooks/hooks.hpp"
#include "install/cert.hpp"
#include "install/image.hpp"
#include "install/installer.hpp"
#include "mcp/entry.hpp"
#include "secret_input.hpp"
#include "update/check.hpp"
#include "update/target.hpp"
#include "update/update.hpp"

#include <zuvo/util/async.hpp>
#include <zuvo/util/error.hpp>
#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/terminal_text.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <iostream>
#include <ostream>

#include <unistd.h>

namespace zuvo::client {

namespace asio = boost::asio;

namespace {

// Commands whose bodies have not landed. An entry names a top-level command (covering all of
// its subcommands) or one subcommand path such as "team ls"; remove entries as bodies land.
constexpr std::array<std::string_view, 0> unavailable_commands{};

// An entry matches the whole path or a prefix that ends at a space: "team" would cover "team ls"
// but not "teams". While the array is empty the loop has no passes and command_available accepts
// every command.
bool listed(std::string_view path) {
    for (std::string_view entry : unavailable_commands)
        if (path == entry || (path.size() > entry.size() && path.substr(0, entry.size()) == entry &&
                              path[entry.size()] == ' '))
            return true;
    return false;
}

// Gives commands that only succeed or fail the shape the frame expects: success becomes exit
// status 0, and an error travels on unchanged to dispatch, which prints it and returns 1.
util::Result<int> as_status(util::Result<void> r) {
    if (!r)
        return r.error();
    return 0;
}

util::Result<int> run_profile(const ProfileAction& action, std::ostream& out) {
    // The path is settled before the action is looked at, so every action fails alike without one,
    // and `add` does so before it consumes any standard input.
    auto path = profiles_path();
    if (!path)
        return path.error();
    // The final else takes whatever the earlier tests did not name. A new alternative in
    // ProfileAction needs its own branch, or it is treated as a request to show a profile.
    return std::visit(
        [&](const auto& a) -> util::Result<int> {
            using A = std::remove_cvref_t<decltype(a)>;
            if constexpr (std::is_same_v<A, profile_action::Add>) {
                std::optional<std::string> token = a.token;
                // A token read from standard input replaces the one in the action. A failed read
                // returns before profile_add is called, so no profile is added.
                if (a.token_stdin) {
                    auto read = secret_from_input(std::cin, "token");
                    if (!read)
                        return std::move(read).error();
                    token = std::move(*read);
                }
                return as_status(profile_add(
                    *path, ProfileAddOptions{a.name, a.host, a.port, token, a.tls, a.nodes}, out));
            } else if constexpr (std::is_same_v<A, profile_action::List>)
                return as_status(profile_list(*path, out));
            else if constexpr (std::is_same_v<A, profile_action::Remove>)
                return as_status(profile_remove(*path, a.name, out));
            else if constexpr (std::is_same_v<A, profile_action::Use>)
                return as_status(profile_use(*path, a.name, out));
            else
                return as_status(profile_show(*path, a.name, out));
        },
        action);
}

// The profiles file is optional: one that cannot be read or parsed counts as empty.
Profiles load_profiles() {
    // Both failures are dropped on purpose here: the command goes on with no profile, relying on
    // the command line and, for the token, on the fallback in resolve_token.
    auto path = profiles_path();
    if (!path)
        return {};
    auto loaded = Profiles::load(*path);
    return loaded ? std::move(*loaded) : Profiles{};
}

asio::awaitable<util::Result<int>> run_daemon_command(const Cli& cli, std::string token,
                                                      connect::EffectiveConn conn,
                                                      Console& console) {
    // Starts empty because a Connection cannot exist without a stream. Each branch below either
    // fills it or leaves the coroutine with an error, which is what permits the dereferences
    // further down.
    std::optional<connect::Connection> connection;
    // The presence of a node list alone picks the branch; when there is one, the host and port in
    // conn are not used.
    if (!conn.nodes) {
        const std::string addr = fmt::format("{}:{}", conn.host, conn.port);
        spdlog::info("connecting to daemon addr={}", addr);
        auto c = co_await connect::connect_and_auth_full(conn.host, conn.port, token, conn.tls);
        if (!c) {
            spdlog::error("failed to connect to daemon error={} addr={}", c.error().message(),
                          addr);
            co_return c.error();
        }
        spdlog::info("authenticated successfully");
        // Status goes to the error stream, so the output stream carries only what the command
        // itself produces.
        connect::print_connection_status(c->auth, std::nullopt, console.err);
        connection.emplace(std::move(c->connection));
    } else {
        spdlog::info("connecting to daemon (multi-node) nodes={}",
                     fmt::format("{}", fmt::join(*conn.nodes, ",")));
        auto c = co_await connect::try_connect_any(*conn.nodes, token, conn.tls);
        if (!c) {
            spdlog::error("failed to connect to any node error={}", c.error().message());
            co_return c.error();
        }
        spdlog::info("authenticated successfully addr={}", c->address);
        // The address is passed here because the caller cannot know it beforehand: the walk may
        // end on any listed node, or on a leader that a redirect named.
        connect::print_connection_status(c->auth, c->address, console.err);
        connection.emplace(std::move(c->connection));
    }
    // The update target is resolved only after the connection stands, so a bad source or channel
    // is reported after a successful login, not before it.
    if (auto* u = std::get_if<commands::UpdateNode>(&cli.command)) {
        auto target = update::resolve_update_target(u->from, u->channel, u->remote_token);
        if (!target)
            co_return target.error();
        connect::Connection& c = *connection;
        // The lambdas hold references to the connection and the console. Both outlive the update,
        // since this coroutine keeps its frame until the co_await below has finished; the link
        // must not be kept beyond that.
        update::DaemonLink link{[&c](const protocol::ClientMessage& m) { return c.send(m); },
                                [&c]() { return c.recv(); },
                                [&console](const protocol::ClientNotice& n) {
                                    connect::print_client_notice(n, console.err);
                                }};
        auto r = co_await update::run_daemon_update_from_url(std::move(link), target->manifest_url,
                                                             target->token, u->refresh_artifacts,
                                                             console.out);
        if (!r)
            co_return r.error();
        co_return 0;
    }
    if (auto* t = std::get_if<commands::Team>(&cli.command))
        co_return co_await run_team_command(t->action, *connection, console);
    if (auto* l = std::get_if<commands::Logs>(&cli.command))
        co_return co_await run_logs(l->source, *connection, console);
    if (std::holds_alternative<commands::Clients>(cli.command))
        co_return co_await run_clients(*connection, console);
    if (auto* p = std::get_if<commands::Project>(&cli.command))
        co_return co_await run_project_command(p->action, *connection, console);
    if (auto* f = std::get_if<commands::File>(&cli.command))
        co_return co_await run_file_command(f->action, *connection, console);
    if (auto* g = std::get_if<commands::Git>(&cli.command))
        co_return co_await run_git_command(g->action, *connection, console);
    if (auto* t = std::get_if<commands::Task>(&cli.command))
        co_return co_await run_task_command(t->action, *connection, console);
    // Whatever matched no branch above is handed over as a session command. This relies on
    // is_daemon_command having filtered the command first.
    co_return co_await run_session_command(cli.command, *connection, console);
}

// Commands that run on the shared connection of the frame.
bool is_daemon_command(const Commands& command) {
    // This list and the branches in run_daemon_command must change together. A command added only
    // here would end up in run_session_command; one added only there would be refused by frame
    // before it could connect.
    return is_session_command(command) || std::holds_alternative<commands::UpdateNode>(command) ||
           std::holds_alternative<commands::Team>(command) ||
           std::holds_alternative<commands::Logs>(command) ||
           std::holds_alternative<commands::Clients>(command) ||
           std::holds_alternative<commands::Project>(command) ||
           std::holds_alternative<commands::File>(command) ||
           std::holds_alternative<commands::Git>(command) ||
           std::holds_alternative<commands::Task>(command);
}

// Whether the start-up version check runs for this command.
bool starts_version_check(const Commands& command) {
    // The list names the exceptions, so a new command starts the check unless it is added here.
    // Being local is not enough to prevent it: `daemon` is not listed, so its check is started and
    // then aborted by frame.
    return !(std::holds_alternative<commands::Guide>(command) ||
             std::holds_alternative<commands::Ps>(command) ||
             std::holds_alternative<commands::Version>(command) ||
             std::holds_alternative<commands::Install>(command) ||
             std::holds_alternative<commands::Update>(command) ||
             std::holds_alternative<commands::Cert>(command) ||
             std::holds_alternative<commands::Profile>(command) ||
             std::holds_alternative<InternalAction>(command) || mcp::is_server_command(command));
}

// Whether the command reads the terminal (secret answers are then read without echo).
bool stdin_is_terminal(const Console& console) {
    // isatty looks at descriptor 0, which says nothing about another stream. A console that reads
    // from anything but std::cin therefore counts as no terminal, even when the process has one.
    return &console.in == &std::cin && ::isatty(STDIN_FILENO) == 1;
}

// Commands that run on this machine without a daemon connection; none for daemon commands.
asio::awaitable<std::optional<util::Result<int>>> run_local(const Cli& cli, Console& console) {
    // The MCP servers connect per tool call, with settings from the command line alone.
    if (auto served = co_await mcp::run_server_command(cli, console.err))
        co_return std::move(*served);
    if (std::holds_alternative<commands::Guide>(cli.command)) {
        console.out << guide_text();
        co_return 0;
    }
    if (std::holds_alternative<commands::Ps>(cli.command))
        co_return as_status(run_ps(console.out));
    if (std::holds_alternative<commands::Version>(cli.command)) {
        run_version(console.out);
        co_return 0;
    }
    if (auto* i = std::get_if<commands::Install>(&cli.command)) {
        const install::System sys{
            .out = console.out, .in = console.in, .in_is_terminal = stdin_is_terminal(console)};
        co_return as_status(install::run(*i, sys, install::daemon_image()));
    }
    if (auto* c = std::get_if<commands::Cert>(&cli.command)) {
        const install::System sys{
            .out = console.out, .in = console.in, .in_is_terminal = stdin_is_terminal(console)};
        // daemon_config_path is evaluated only when no path was given, so an explicit path works
        // even where the configuration directory cannot be determined.
        auto config =
            c->config ? util::Result<std::filesystem::path>(*c->config) : daemon_config_path();
        if (!config)
            co_return config.error();
        co_return as_status(cert::run(c->name, c->restart, *config, sys));
    }
    if (auto* d = std::get_if<commands::Daemon>(&cli.command))
        co_return as_status(run_daemon_action(d->action, console.out));
    if (auto* p = std::get_if<commands::Profile>(&cli.command))
        co_return run_profile(p->action, console.out);
    // Hook commands open a connection of their own, without profiles.
    if (auto* i = std::get_if<InternalAction>(&cli.command))
        co_return co_await hooks::run_internal_action(*i, cli, console);
    if (auto* u = std::get_if<commands::Update>(&cli.command)) {
        auto target = update::resolve_update_target(u->from, u->channel, u->remote_token);
        if (!target)
            co_return target.error();
        // The consent object points at the console's input instead of owning it, so the console
        // has to live until the update task has been awaited.
        update::UnsignedConsent consent{&console.in, stdin_is_terminal(console),
                                        u->confirm_unsigned};
        // The highest signed version installed here is kept in the tool's own folder.
        std::optional<std::filesystem::path> floors;
        if (auto dir = user_config_dir(Environment::process()))
            floors = util::remote_update::release_floors_file(*dir);
        auto task =
            update::run_self_update_from_url(target->manifest_url, target->token, console.out,
                                             std::move(consent), std::nullopt, std::move(floors));
        co_return as_status(co_await std::move(task));
    }
    // An empty optional means "not handled here" and sends frame on to the daemon path. A local
    // command that fails returns a filled optional holding an error, so its failure never leads to
    // a connection attempt.
    co_return std::nullopt;
}

using VersionCheck = util::BackgroundTask<std::optional<std::string>>;

// The invocation after parsing: start the version check, run the command, and after a daemon
// command that succeeded show the notice of a newer version (waiting at most 3 seconds).
asio::awaitable<util::Result<int>> frame(const Cli& cli, Console& console,
                                         std::chrono::milliseconds notice_wait) {
    // Arguments of coroutine calls are bound to named locals first: g++ 12 destroys some
    // temporaries in a coroutine's full-expression twice.
    std::optional<VersionCheck> check;
    // The check is started before the command so that it can progress while the command waits on
    // the network. Both share the one thread in dispatch, so it advances only when this coroutine
    // is suspended.
    if (starts_version_check(cli.command)) {
        auto executor = co_await asio::this_coro::executor;
        update::UpdateSources sources;
        auto task = update::check_for_update(std::move(sources));
        check = VersionCheck::spawn(executor, std::move(task));
    }

    // The condition tests whether a local command was handled, not whether it succeeded; errors
    // are returned from here too.
    if (auto local = co_await run_local(cli, console)) {
        if (check)
            check->abort(); // never shown after a local command
        co_return std::move(*local);
    }
    // Catches a command that neither run_local nor is_daemon_command knows, before any profile is
    // read or token looked up.
    if (!is_daemon_command(cli.command))
        co_return util::Error::msg("this command is not available in this build");

    const Profiles profiles = load_profiles();
    const Profile* profile = profiles.effective(cli.profile);
    std::optional<connect::ProfileConn> from_profile;
    // Without an effective profile, from_profile stays empty. Otherwise the fields are copied, and
    // the profile's token comes back out through conn.token for the lookup below.
    if (profile)
        from_profile = connect::ProfileConn{profile->host, profile->port, profile->tls,
                                            profile->nodes, profile->token};
    auto conn = connect::resolve_effective_conn(
        connect::ConnFlags{cli.host, cli.port, cli.tls, cli.nodes}, from_profile);
    auto token = connect::resolve_token(cli.token, conn.token);
    if (!token) {
        console.err << connect::missing_token_report("this command") << std::flush;
        // A plain status and not an Error, because the report has just been printed; an Error
        // would make dispatch print a second message. No connection has been tried at this point.
        co_return 1;
    }
    auto result = co_await run_daemon_command(cli, std::move(*token), std::move(conn), console);
    if (check) {
        // Both parts are needed: a body can finish without an error and still return a status such
        // as 2, and then no time is spent waiting for the notice.
        if (result && *result == 0) {
            // Flushed before the wait so that the user sees the command's output at once, and
            // ahead of the notice, which goes to the other stream.
            console.out.flush();
            auto newer = co_await check->wait_for(notice_wait);
            // Two layers are tested: the outer one is whether the check delivered a result within
            // the wait, the inner one whether that result names a newer version.
            if (newer && *newer)
                console.err << update::new_version_notice(**newer) << std::flush;
        }
        // Runs after failed commands as well, where the check was not waited for, and after a wait
        // that ran out.
        check->abort();
    }
    co_return result;
}

} // namespace

bool command_available(const Commands& command) {
    return !listed(command_path(command));
}

int dispatch(const Cli& cli, std::ostream& out, std::ostream& err) {
    // Refused before the event loop exists, so nothing of the command has run and no version check
    // has been started.
    if (!command_available(cli.command)) {
        err << util::Error::msg("this command is not available in this build").report();
        return 1;
    }
    // Binding std::cin itself matters: stdin_is_terminal compares addresses and would report no
    // terminal for any other stream object.
    Console console{out, err, std::cin};
    const std::chrono::milliseconds notice_wait{3000};

    asio::io_context runtime;
    // The initial 0 is only a placeholder. The completion handler below overwrites it before run()
    // returns, and it is not read when an exception was recorded.
    util::Result<int> result = 0;
    std::exception_ptr failure;
    // The coroutine keeps references to cli and console, and the handler to the locals above. They
    // stay valid because run() below blocks this function until the handler has been called.
    asio::co_spawn(runtime, frame(cli, console, notice_wait),
                   [&](std::exception_ptr e, util::Result<int> r) {
                       failure = e;
                       result = std::move(r);
                       // Without the stop, run() would keep going for as long as the check has
                       // work pending, and a finished command would hang on a slow server.
                       runtime.stop(); // a version check still running is left behind
                   });
    // The only thread that runs the loop, so the coroutines and the handler never overlap and
    // failure and result need no lock.
    runtime.run();
    // The exception is passed on to the caller of dispatch before result is examined; it is
    // neither printed nor turned into a status here.
    if (failure)
        std::rethrow_exception(failure);
    // Output the command wrote before failing is pushed out first, so it appears ahead of the
    // error text when both streams share a terminal.
    out.flush();
    if (!result) {
        // Error texts carry daemon-sent messages: no control sequence reaches the terminal.
        err << util::printable(result.error().report()) << std::flush;
        return 1;
    }
    // The body's own status is passed through unchanged, so a command can end with a non-zero
    // status without an error being printed here.
    return *result;
}

} // namespace zuvo::client
