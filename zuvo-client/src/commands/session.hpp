// Bodies of the daemon commands on sessions, the cluster and nodes, and their shared helpers.
#pragma once

#include "connection/connect.hpp"
#include "grammar/cli.hpp"

#include <zuvo/protocol/uuid.hpp>
#include <zuvo/util/error.hpp>

#include <boost/asio/awaitable.hpp>

#include <iosfwd>
#include <string>

namespace zuvo::protocol {
struct ClusterInfo;
}

namespace zuvo::client {

// Where a command prints: `out` for its result, `err` for reports; `in` for the adopt picker.
struct Console {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
};

// A body's outcome: the exit status on success (a few bodies report a daemon error themselves
// and end with 1), or an error that the frame prints as a chain.
using BodyResult = util::Result<int>;

// The canonical absolute path; else the current directory joined with `dir`; else `dir`.
std::string resolve_dir_to_absolute(const std::string& dir);

// An explicit id, else the SESSION_ID setting.
util::Result<protocol::Uuid> resolve_session_id(const std::optional<protocol::Uuid>& explicit_id);

// An identity setting (SESSION_ID, TEAM_ID) that holds a UUID; anything else counts as unset.
std::optional<protocol::Uuid> uuid_from_env(std::string_view suffix);

void print_cluster_status(const protocol::ClusterInfo& cluster, std::ostream& out);

// Whether `command` is one of the session, cluster and node commands with a body here.
bool is_session_command(const Commands& command);

// Runs one of those commands on the open connection.
boost::asio::awaitable<BodyResult>
run_session_command(const Commands& command, connect::Connection& connection, Console& console);

} // namespace zuvo::client
