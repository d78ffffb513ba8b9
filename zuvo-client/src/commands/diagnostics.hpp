// `logs` (a daemon's log, a desktop client's log or interface diagnostics) and `clients ls`
// (the identified connections and the cluster's nodes).
#pragma once

#include "commands/session.hpp"
#include "connection/connect.hpp"
#include "grammar/cli.hpp"

#include <boost/asio/awaitable.hpp>

#include <ostream>

namespace zuvo::protocol {
struct ClusterInfo;
}

namespace zuvo::client {

boost::asio::awaitable<BodyResult> run_logs(const LogSource& source,
                                            connect::Connection& connection, Console& console);

boost::asio::awaitable<BodyResult> run_clients(connect::Connection& connection, Console& console);

void print_clients_node_list(const protocol::ClusterInfo& cluster, std::ostream& out);

} // namespace zuvo::client
