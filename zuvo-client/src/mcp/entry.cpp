// The settings of an MCP server come from the command line alone: --host, --port, --tls, and
// the token from --token or the local daemon configuration.
#include "mcp/entry.hpp"

#include "connection/connect.hpp"
#include "mcp/chat_tools.hpp"
#include "mcp/team_tools.hpp"

namespace zuvo::client::mcp {

namespace {

// Decides whether a parsed command names an MCP server and runs that server. The two predicates
// look into the command variant; run_server_command uses them first to decline other commands with
// nullopt and then to choose between team and chat. The token is resolved before serving starts,
// so without one no input is read.
bool is_team_server(const Commands& command) {
    const auto* t = std::get_if<commands::Team>(&command);
    return t && std::holds_alternative<team_action::Mcp>(t->action);
}

bool is_chat_server(const Commands& command) {
    const auto* c = std::get_if<commands::Chat>(&command);
    return c && c->action == ChatAction::mcp;
}

} // namespace

bool is_server_command(const Commands& command) {
    return is_team_server(command) || is_chat_server(command);
}

boost::asio::awaitable<std::optional<util::Result<int>>> run_server_command(const Cli& cli,
                                                                            std::ostream& err) {
    if (!is_server_command(cli.command))
        co_return std::nullopt;
    // The test above leaves two cases, so false means the chat server from here on.
    const bool team = is_team_server(cli.command);
    auto token = connect::resolve_token(cli.token, std::nullopt);
    if (!token) {
        err << connect::missing_token_report(team ? "team mcp" : "chat mcp") << std::flush;
        // The report is already on err, so this is a successful Result that holds status 1, not an
        // Error.
        co_return util::Result<int>(1);
    }
    // The values are given by position, so reordering the members of Settings would change what
    // they mean here.
    Settings settings{cli.host.value_or("127.0.0.1"), cli.port.value_or(connect::default_port),
                      std::move(*token), cli.tls};
    util::Result<void> served;
    if (team)
        served = co_await run(std::move(settings));
    else
        served = co_await chat_mcp::run(std::move(settings));
    if (!served)
        co_return util::Result<int>(served.error());
    co_return util::Result<int>(0);
}

} // namespace zuvo::client::mcp
