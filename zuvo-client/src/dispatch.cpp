// The frame of one invocation: local commands run at once; daemon commands resolve the address
// and token, connect and authenticate once, and run their body on that connection. The one
// place that prints a failure and sets the exit status.
#include "dispatch.hpp"

#include "connect.hpp"
#include "guide.hpp"
#include "processes.hpp"
#include "profile.hpp"
#include "session_commands.hpp"

#include <zuvo/util/error.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <ostream>

namespace zuvo::client {

namespace asio = boost::asio;

namespace {

// Commands whose bodies have not landed. An entry names a top-level command (covering all of
// its subcommands) or one subcommand path such as "team ls"; remove entries as bodies land.
constexpr std::string_view unavailable_commands[] = {
    "version", "install", "update", "update-node", "discover", "daemon",  "cert", "team",
    "chat",    "logs",    "clients", "internal",   "project", "task",    "file",
    "git",
};

bool listed(std::string_view path) {
    for (std::string_view entry : unavailable_commands)
        if (path == entry || (path.size() > entry.size() && path.substr(0, entry.size()) == entry &&
                              path[entry.size()] == ' '))
            return true;
    return false;
}

// Runs a coroutine to completion on a runtime of its own.
template <class T> T run_on_runtime(asio::awaitable<T> task) {
    asio::io_context ioc;
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e)
            result.emplace(std::move(value));
    });
    ioc.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

util::Result<int> as_status(util::Result<void> r) {
    if (!r)
        return r.error();
    return 0;
}

util::Result<int> run_profile(const ProfileAction& action, std::ostream& out) {
    auto path = profiles_path();
    if (!path)
        return path.error();
    return std::visit(
        [&](const auto& a) -> util::Result<int> {
            using A = std::remove_cvref_t<decltype(a)>;
            if constexpr (std::is_same_v<A, profile_action::Add>)
                return as_status(profile_add(
                    *path, ProfileAddOptions{a.name, a.host, a.port, a.token, a.tls, a.nodes}, out));
            else if constexpr (std::is_same_v<A, profile_action::List>)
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
    auto path = profiles_path();
    if (!path)
        return {};
    auto loaded = Profiles::load(*path);
    return loaded ? std::move(*loaded) : Profiles{};
}

asio::awaitable<util::Result<int>> run_daemon_command(const Cli& cli, std::string token,
                                                      connect::EffectiveConn conn,
                                                      Console& console) {
    std::optional<connect::Connection> connection;
    if (!conn.nodes) {
        const std::string addr = fmt::format("{}:{}", conn.host, conn.port);
        spdlog::info("connecting to daemon addr={}", addr);
        auto c = co_await connect::connect_and_auth_full(conn.host, conn.port, token, conn.tls);
        if (!c) {
            spdlog::error("failed to connect to daemon error={} addr={}", c.error().message(), addr);
            co_return c.error();
        }
        spdlog::info("authenticated successfully");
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
        connect::print_connection_status(c->auth, c->address, console.err);
        connection.emplace(std::move(c->connection));
    }
    co_return co_await run_session_command(cli.command, *connection, console);
}

util::Result<int> run_command(const Cli& cli, Console& console) {
    if (std::holds_alternative<commands::Guide>(cli.command)) {
        console.out << guide_text();
        return 0;
    }
    if (std::holds_alternative<commands::Ps>(cli.command))
        return as_status(run_ps(console.out));
    if (auto* p = std::get_if<commands::Profile>(&cli.command))
        return run_profile(p->action, console.out);
    if (!is_session_command(cli.command))
        return util::Error::msg("this command is not available in this build");

    const Profiles profiles = load_profiles();
    const Profile* profile = profiles.effective(cli.profile);
    std::optional<connect::ProfileConn> from_profile;
    if (profile)
        from_profile =
            connect::ProfileConn{profile->host, profile->port, profile->tls, profile->nodes,
                                 profile->token};
    auto conn = connect::resolve_effective_conn(
        connect::ConnFlags{cli.host, cli.port, cli.tls, cli.nodes}, from_profile);
    auto token = connect::resolve_token(cli.token, conn.token);
    if (!token) {
        console.err << connect::missing_token_report("this command") << std::flush;
        return 1;
    }
    return run_on_runtime(run_daemon_command(cli, std::move(*token), std::move(conn), console));
}

} // namespace

bool command_available(const Commands& command) { return !listed(command_path(command)); }

int dispatch(const Cli& cli, std::ostream& out, std::ostream& err) {
    if (!command_available(cli.command)) {
        err << util::Error::msg("this command is not available in this build").report();
        return 1;
    }
    Console console{out, err, std::cin};
    auto result = run_command(cli, console);
    out.flush();
    if (!result) {
        err << result.error().report() << std::flush;
        return 1;
    }
    return *result;
}

} // namespace zuvo::client
