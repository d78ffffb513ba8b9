// One request, one reply: the log lines go alone to standard output (headers to standard
// error), so redirecting standard output captures exactly the lines.
#include "commands/diagnostics.hpp"

#include "commands/exchange.hpp"
#include "utf8.hpp"

#include <zuvo/protocol/cluster.hpp>
#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>

namespace zuvo::client {

namespace asio = boost::asio;
using namespace protocol;
using connect::Connection;

namespace {

// Log lines are another program's text: printed line by line with control characters escaped.
void print_lines(const std::vector<std::string>& lines, std::ostream& out) {
    for (const auto& l : lines)
        out << util::printable_line(l) << '\n';
}

// The log of one desktop client; a reply for another client is not ours.
template <class Reply>
asio::awaitable<BodyResult> client_log(Connection& c, ClientMessage request, std::string client,
                                       std::string_view failed, std::string_view header,
                                       Console& console) {
    // Made before the co_await, so that no lambda is held in the coroutine's frame.
    auto fetch = exchange<Reply>(c, std::move(request), console,
                                 [&](const Reply& l) { return l.client_id == client; });
    // The accept test refers to `client` in this frame, which lives until the await is done. The
    // awaitable can only be moved, not copied.
    auto r = co_await std::move(fetch);
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    // Exactly one of `reply` and `daemon_error` is filled by the exchange, so past the check above
    // the reply is there.
    const Reply& log = *r->reply;
    // A reply that matches the client can still carry a failure of its own, apart from the
    // daemon's general error. With `failed` as "app" the text begins "app log fetch failed for".
    if (log.error)
        co_return util::Error::msg(
            fmt::format("{} log fetch failed for {}: {}", failed, log.client_id, *log.error));
    // Flushed so that the header is out before the first log line is written to the other stream.
    console.err << '[' << header << " - client " << util::printable_line(log.client_id) << "]\n"
                << std::flush;
    print_lines(log.lines, console.out);
    co_return 0;
}

// Pads each column to its width and adds one space, so {"app", 8} takes nine characters. The last
// column is not padded. Texts go in as given: callers escape what came from outside.
std::string row(std::initializer_list<std::pair<std::string, std::size_t>> columns,
                std::string_view last) {
    std::string line;
    for (const auto& [text, width] : columns) {
        line += pad_right(text, width);
        line += ' ';
    }
    line += last;
    line += '\n';
    return line;
}

} // namespace

asio::awaitable<BodyResult> run_logs(const LogSource& source, Connection& c, Console& console) {
    if (auto* d = std::get_if<log_source::Daemon>(&source)) {
        // No accept test is passed for this request, so the first DaemonLog to arrive is taken;
        // the header names the node from the reply, not the one asked for.
        request::GetDaemonLog req{d->lines, d->node};
        auto r = co_await exchange<msg::DaemonLog>(c, ClientMessage{std::move(req)}, console);
        if (!r)
            co_return r.error();
        if (r->daemon_error)
            co_return daemon_error(*r->daemon_error);
        console.err << "[daemon log - node " << util::printable_line(r->reply->node_id) << "]\n"
                    << std::flush;
        print_lines(r->reply->lines, console.out);
        co_return 0;
    }
    if (auto* a = std::get_if<log_source::App>(&source)) {
        request::GetAppLog req{a->client, a->lines};
        co_return co_await client_log<msg::AppLog>(c, ClientMessage{std::move(req)}, a->client,
                                                   "app", "app log", console);
    }
    // The remaining kind of source. std::get throws if a further kind is ever added to LogSource
    // without a branch above.
    const auto& f = std::get<log_source::Frontend>(source);
    request::GetFrontendDiagnostics req{f.client, f.lines};
    co_return co_await client_log<msg::FrontendDiagnostics>(
        c, ClientMessage{std::move(req)}, f.client, "frontend", "frontend diagnostics", console);
}

void print_clients_node_list(const ClusterInfo& cluster, std::ostream& out) {
    out << "\nCluster Nodes\n=============\n";
    // Name and address are escaped because other machines supply them; the id is made by to_string
    // and goes in as it is. The widths must match the heading row below.
    auto node_row = [&](std::string id, const std::optional<std::string>& name, std::string address,
                        bool connected) {
        out << pad_right(id, 38) << ' ' << pad_right(util::printable_line(name.value_or("-")), 18)
            << ' ' << pad_right(util::printable_line(address), 24) << ' '
            << pad_right(connected ? "yes" : "no", 10) << '\n';
    };
    out << pad_right("NODE_ID", 38) << ' ' << pad_right("NAME", 18) << ' '
        << pad_right("ADDRESS", 24) << ' ' << pad_right("CONNECTED", 10) << '\n';
    // The answering node comes first and is shown as connected, since the reply came from it. Only
    // its first address is listed, or "-" when it has none.
    node_row(cluster.node_id.to_string(), cluster.display_name,
             cluster.addresses.empty() ? std::string("-") : cluster.addresses.front(), true);
    for (const auto& p : cluster.peers)
        node_row(p.id.to_string(), p.display_name, p.address, p.connected);
}

// Makes two exchanges in turn. The client table is printed before the cluster is asked for, so if
// the second exchange fails the table is already out and the command still returns the error.
asio::awaitable<BodyResult> run_clients(Connection& c, Console& console) {
    auto r = co_await exchange<msg::ClientList>(c, ClientMessage{request::ListConnectedClients{}},
                                                console);
    if (!r)
        co_return r.error();
    if (r->daemon_error)
        co_return daemon_error(*r->daemon_error);
    auto& out = console.out;
    out << "Connected Clients\n=================\n";
    const auto& clients = r->reply->clients;
    if (clients.empty()) {
        out << "No identified clients are currently connected to this daemon.\n";
    } else {
        out << row({{"CONNECTION_ID", 38}, {"KIND", 8}, {"PLATFORM", 14}, {"PEER", 22}}, "NAME");
        for (const auto& cl : clients) {
            // These stay for a client that sent no kind: it is listed with "?" and an empty
            // platform instead of being left out.
            std::string kind = "?";
            std::string platform;
            if (cl.kind) {
                if (auto* app = std::get_if<ClientKind::App>(&cl.kind->value)) {
                    kind = "app";
                    platform = app->platform.value_or("");
                } else {
                    // Reached when the kind is not App; std::get throws if it is not Cli either,
                    // so a new client kind needs its own branch here.
                    const auto& cli = std::get<ClientKind::Cli>(cl.kind->value);
                    kind = "cli";
                    platform = cli.platform.value_or("");
                }
            }
            // The widths repeat those of the heading row, and a change to one must be made in
            // both. A missing name leaves the last column empty.
            out << row({{util::printable_line(cl.connection_id), 38},
                        {kind, 8},
                        {util::printable_line(platform), 14},
                        {util::printable_line(cl.peer), 22}},
                       util::printable_line(cl.name.value_or("")));
        }
    }
    auto status =
        co_await exchange<msg::ClusterStatus>(c, ClientMessage{request::ClusterStatus{}}, console);
    if (!status)
        co_return status.error();
    if (status->daemon_error)
        co_return daemon_error(*status->daemon_error);
    print_clients_node_list(status->reply->cluster, out);
    co_return 0;
}

} // namespace zuvo::client
