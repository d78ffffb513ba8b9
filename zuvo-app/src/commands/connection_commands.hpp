// The live daemon connection and the commands around it: connect (race, adoption, the three
// tasks, install under the generation rule), the move to the cluster leader after a redirect,
// disconnect and probing, and the saved connection profiles.
#pragma once

#include "commands/dispatcher.hpp"
#include "commands/records.hpp"
#include "local/profiles.hpp"
#include "state/state.hpp"
#include "ws/client.hpp"
#include "ws/priority_sink.hpp"
#include "ws/race.hpp"
#include "ws/reader.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::app::commands {

using Task = boost::asio::awaitable<CommandReply>;

// How connections are made. Tests shorten the waits, trust their own CA and set the clock.
struct ConnectionOptions {
    ws::ConnectEnv env = ws::default_env();
    ws::RaceTimings race{};
    ws::QueueLimits queues{};
    // How long a command waits for the daemon's answer to its request.
    struct ReplyWaits {
        std::chrono::steady_clock::duration new_session = std::chrono::seconds(30);
        std::chrono::steady_clock::duration kill_session = std::chrono::seconds(15);
        std::chrono::steady_clock::duration save_session_file = std::chrono::seconds(60);
        std::chrono::steady_clock::duration fs_chunk = std::chrono::seconds(60);
        std::chrono::steady_clock::duration project_change = std::chrono::seconds(15);
        std::chrono::steady_clock::duration local_addresses = std::chrono::seconds(5);
    } waits{};
    // Wall-clock milliseconds since the UNIX epoch; none: the system clock.
    std::function<std::uint64_t()> now_ms{};
    // Dispatches that write files run on the blocking pool.
    bool blocking_file_work = true;
};

// The context's connection options, or the program's defaults.
const ConnectionOptions& options_of(const CommandContext& ctx);

// The connection installed in the state: what it was made with, its send queues and its
// reader, keep-alive and writer tasks, which all run on one strand.
class ActiveConnection final : public LiveConnection {
public:
    std::string address; // the address text, or "peer:{id}"
    std::string token;
    std::optional<std::string> cluster_token;
    std::optional<std::string> profile_name;
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    // TLS was asked for: by the profile or the user, or by the encrypted connection this one
    // replaced.
    bool tls_required = false;
    // This connection is encrypted: TLS, or the peer tunnel.
    bool encrypted = false;
    std::shared_ptr<ws::PrioritySink> sink;
    std::optional<ws::ConnectionTask> reader_task, ping_task, writer_task;
    std::uint64_t generation_value = 0;

    std::uint64_t generation() const override { return generation_value; }
    // Whether dials made for this connection must use TLS.
    bool use_tls() const { return tls_required || encrypted; }
    void abort_tasks() override;
    boost::asio::awaitable<util::Result<void>> send_text(std::string json) override;
    boost::asio::awaitable<util::Result<void>> send_priority_text(std::string json) override;
    ConnectionFacts facts() const override;
};

// The installed connection as an `ActiveConnection`, or nothing.
std::shared_ptr<ActiveConnection> active_connection(const AppState& state);

struct ConnectArgs {
    std::vector<std::string> addresses;
    std::string token;
    std::optional<bool> use_tls;
    std::optional<std::string> profile_name;
    std::optional<std::vector<PeerNodeArg>> peer_nodes;
    std::optional<std::uint64_t> preferred_address_count;
    std::optional<std::uint64_t> preferred_peer_count;
};

struct ConnectResult {
    std::string address;
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    std::optional<std::string> cluster_token;
    std::optional<std::string> effective_token;
    std::optional<std::string> connection_id;

    // The six keys in this order, absent values as null.
    boost::json::value to_json() const;
};

// Replaces the app's connection by a new one to the first candidate that answers.
boost::asio::awaitable<util::Result<ConnectResult>> connect(CommandContext ctx, ConnectArgs args);

// Moves the connection to the cluster leader at `leader` ("host:port") with the current
// connection's credentials. The leader is dialled and authenticated first: the current
// connection keeps serving meanwhile, and stays when the leader cannot be reached.
boost::asio::awaitable<util::Result<ConnectResult>> reconnect_inner(CommandContext ctx,
                                                                    std::string leader);

// Removes the installed connection, ends the commands waiting for a reply over it (error
// "connection closed") and waits, at most `limit`, until the connection's three tasks have
// ended on `ex`. Called before the command runtime stops: a task dropped with the runtime
// would tear down the connection's queues while their services are already gone.
void end_connection(AppState& state, boost::asio::any_io_executor ex,
                    std::chrono::steady_clock::duration limit);

// ---- command bodies

Task connect_cmd(CommandContext ctx, std::vector<std::string> addresses, std::string token,
                 std::optional<bool> use_tls, std::optional<std::string> profile_name,
                 std::optional<std::vector<PeerNodeArg>> peer_nodes,
                 std::optional<std::uint64_t> preferred_address_count,
                 std::optional<std::uint64_t> preferred_peer_count);
Task disconnect_cmd(CommandContext ctx);
Task is_connected_cmd(CommandContext ctx);
// The installed connection as a page that starts (again) finds it: {address, connection_id,
// daemon_version, platform, profile_name, use_tls}, or null with none. No token.
Task get_connection_state_cmd(CommandContext ctx);
Task probe_connection_cmd(CommandContext ctx, std::uint64_t timeout_ms);

Task get_profiles_cmd(CommandContext ctx);
Task save_profile_cmd(CommandContext ctx, ConnectionProfile profile);
Task rename_profile_cmd(CommandContext ctx, std::string old_name, std::string new_name);
Task delete_profile_cmd(CommandContext ctx, std::string name);

} // namespace zuvo::app::commands
