// Records of the cluster: projects, nodes and the cluster report, node metrics.
#pragma once

#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/wire.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::protocol {

// A named working directory on a node, with the users and shell its sessions run under.
// The array form may end after `created_at`; the members after it take their defaults.
struct Project {
    Uuid id;
    std::string name;
    std::optional<std::string> description;
    std::string working_dir;
    Timestamp created_at;
    std::optional<Timestamp> last_active;
    // Not an optional, so a record read without this key cannot be told from one stamped at the
    // epoch. Treat the epoch here as unknown, not as a real change time.
    Timestamp updated_at; // the Unix epoch when absent
    std::optional<Uuid> node_id;
    // One user per key, and equality does not depend on the order of insertion. The "*" key sorts
    // ahead of node ids, because it comes before digits and letters in ASCII.
    std::map<std::string, std::string> run_as_users; // node id text or "*" -> user name
    std::optional<std::string> default_shell;

    static constexpr RecordInfo record_info{"Project", false, true};
    static constexpr auto fields() {
        // The order here is the order of the array form, so new members belong at the end.
        // `description` is optional but stands before two required members, so an array still
        // needs a place for it: the shortest form has five elements, id, name, description,
        // working_dir and created_at. When none, `default_shell` is left out of the written
        // record, while the other optionals are written as null.
        return FieldList{req("id", &Project::id),
                         req("name", &Project::name),
                         opt("description", &Project::description),
                         req("working_dir", &Project::working_dir),
                         req("created_at", &Project::created_at),
                         opt("last_active", &Project::last_active),
                         dflt("updated_at", &Project::updated_at),
                         opt("node_id", &Project::node_id),
                         dflt("run_as_users", &Project::run_as_users).omit_when_empty(),
                         opt("default_shell", &Project::default_shell).omit_when_none()};
    }
    friend bool operator==(const Project&, const Project&) = default;
};

// A node's role in its cluster; there is only the leader.
enum class NodeRole { leader };
template <> struct EnumTraits<NodeRole> {
    static constexpr std::string_view name = "NodeRole";
    // Names match the enumerators by position, so a new role needs its name at the same index and
    // a larger array size.
    static constexpr std::array<std::string_view, 1> names{"leader"};
};

// One measurement of one node. The seven optional members may be left off the end of the
// array form.
struct NodeMetricsSample {
    Timestamp at;
    float cpu_pct = 0;
    std::uint64_t mem_used = 0;
    std::uint64_t mem_total = 0;
    std::uint64_t swap_used = 0;
    // May be 0 on a node without swap, so check it before dividing by it. The same holds for the
    // other totals, which start at 0 in a default sample.
    std::uint64_t swap_total = 0;
    double net_rx_bps = 0;
    double net_tx_bps = 0;
    std::uint64_t disk_used = 0;
    std::uint64_t disk_total = 0;
    std::uint32_t logical_cpu_count = 0;
    // From here on none means there is no figure, which differs from a measured 0; the two also
    // compare unequal.
    std::optional<double> load_one;
    std::optional<std::uint32_t> runnable_tasks;
    std::optional<float> cpu_pressure_pct;
    std::optional<float> memory_pressure_pct;
    std::optional<float> io_pressure_pct;
    std::optional<float> zuvo_workload_cpu_pct;
    std::optional<std::uint64_t> zuvo_workload_mem_used;

    static constexpr RecordInfo record_info{"NodeMetricsSample", false, true};
    static constexpr auto fields() {
        using S = NodeMetricsSample;
        // The eleven required members come first, so an array holds between 11 and 18 elements. A
        // reading added later has to go after the last one and be optional or defaulted, or
        // shorter arrays would no longer read.
        return FieldList{req("at", &S::at),
                         req("cpu_pct", &S::cpu_pct),
                         req("mem_used", &S::mem_used),
                         req("mem_total", &S::mem_total),
                         req("swap_used", &S::swap_used),
                         req("swap_total", &S::swap_total),
                         req("net_rx_bps", &S::net_rx_bps),
                         req("net_tx_bps", &S::net_tx_bps),
                         req("disk_used", &S::disk_used),
                         req("disk_total", &S::disk_total),
                         req("logical_cpu_count", &S::logical_cpu_count),
                         opt("load_one", &S::load_one),
                         opt("runnable_tasks", &S::runnable_tasks),
                         opt("cpu_pressure_pct", &S::cpu_pressure_pct),
                         opt("memory_pressure_pct", &S::memory_pressure_pct),
                         opt("io_pressure_pct", &S::io_pressure_pct),
                         opt("zuvo_workload_cpu_pct", &S::zuvo_workload_cpu_pct),
                         opt("zuvo_workload_mem_used", &S::zuvo_workload_mem_used)};
    }
    // Compares floating-point members exactly, without tolerance. A sample holding a NaN is not
    // equal even to itself, and this carries over to each record that contains the sample.
    friend bool operator==(const NodeMetricsSample&, const NodeMetricsSample&) = default;
};

// A node's latest sample with averages over its recent samples.
struct NodeMetricsSummary {
    NodeMetricsSample current;
    float avg_cpu_pct = 0;
    // A percentage, whereas `current` holds only used and total amounts. To compare the two,
    // derive the current share first: 4 GiB used of 8 GiB is 50.
    float avg_mem_pct = 0;
    float avg_swap_pct = 0;
    double avg_net_rx_bps = 0;
    double avg_net_tx_bps = 0;
    // With 0 here the averages are only their initial zeros, not measurements of an idle node.
    std::uint32_t sample_count = 0;

    static constexpr RecordInfo record_info{"NodeMetricsSummary"};
    static constexpr auto fields() {
        using S = NodeMetricsSummary;
        // All seven members are required, and the record does not opt in to a shortened array form
        // as its neighbours do. The nested `current` follows its own rules and may still lack its
        // optional readings.
        return FieldList{req("current", &S::current),
                         req("avg_cpu_pct", &S::avg_cpu_pct),
                         req("avg_mem_pct", &S::avg_mem_pct),
                         req("avg_swap_pct", &S::avg_swap_pct),
                         req("avg_net_rx_bps", &S::avg_net_rx_bps),
                         req("avg_net_tx_bps", &S::avg_net_tx_bps),
                         req("sample_count", &S::sample_count)};
    }
    friend bool operator==(const NodeMetricsSummary&, const NodeMetricsSummary&) = default;
};

// A peer node as the reporting node sees it. Every member after the four required ones has a
// default, so the array form may end after `peer_address`.
struct NodeInfo {
    Uuid id;
    std::optional<std::string> display_name;
    NodeRole role = NodeRole::leader;
    std::string address;
    std::string peer_address;
    // This initial value covers objects built in code; reading a record without the key uses the
    // function given in `fields()`. Change both together, or the two paths will disagree.
    bool connected = true;
    std::optional<Timestamp> last_heartbeat;
    std::optional<std::string> version;
    std::optional<std::string> platform;
    std::vector<std::string> addresses;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    std::optional<std::string> daemon_hash;
    std::vector<NodeCommand> commands;
    std::optional<std::string> build_date;
    std::uint32_t client_artifact_count = 0;
    std::vector<std::string> daemon_platforms;
    std::optional<std::string> cli_version;
    // None when there is no summary at all, which is distinct from a summary full of zeros.
    std::optional<NodeMetricsSummary> metrics;
    bool tls_enabled = false;
    std::optional<std::string> tunnel_endpoint_id;
    std::optional<std::string> tunnel_relay_url;

    static constexpr RecordInfo record_info{"NodeInfo", false, true};
    static constexpr auto fields() {
        using N = NodeInfo;
        // `display_name` keeps its second place in the array form even when none, so the shortest
        // array has five elements and the full one 22. The unary plus turns the captureless lambda
        // for `connected` into a plain function pointer, which yields true for an absent key.
        return FieldList{req("id", &N::id),
                         opt("display_name", &N::display_name),
                         req("role", &N::role),
                         req("address", &N::address),
                         req("peer_address", &N::peer_address),
                         dflt(
                             "connected", &N::connected, +[] { return true; }),
                         opt("last_heartbeat", &N::last_heartbeat),
                         opt("version", &N::version),
                         opt("platform", &N::platform),
                         dflt("addresses", &N::addresses),
                         opt("default_pty_shell", &N::default_pty_shell),
                         opt("default_session_user", &N::default_session_user),
                         opt("daemon_hash", &N::daemon_hash),
                         dflt("commands", &N::commands),
                         opt("build_date", &N::build_date),
                         dflt("client_artifact_count", &N::client_artifact_count),
                         dflt("daemon_platforms", &N::daemon_platforms),
                         opt("cli_version", &N::cli_version),
                         opt("metrics", &N::metrics),
                         dflt("tls_enabled", &N::tls_enabled),
                         opt("tunnel_endpoint_id", &N::tunnel_endpoint_id),
                         opt("tunnel_relay_url", &N::tunnel_relay_url)};
    }
    friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
};

// A node's report of itself and its peers. The array form may end after `peers`.
struct ClusterInfo {
    Uuid node_id;
    std::optional<std::string> display_name;
    // Required, so a node without peers still sends an empty list, unlike `addresses` or
    // `commands`, which may be absent.
    std::vector<NodeInfo> peers;
    std::optional<std::string> version;
    std::vector<std::string> addresses;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    std::optional<std::string> daemon_hash;
    // Ninth in the array form here but seventh in `NodeInfo`, so the arrays of the two records are
    // not interchangeable even where the member names agree.
    std::optional<Timestamp> last_heartbeat;
    std::vector<NodeCommand> commands;
    std::optional<std::string> build_date;
    std::uint32_t client_artifact_count = 0;
    std::vector<std::string> daemon_platforms;
    std::optional<std::string> cli_version;
    std::optional<NodeMetricsSummary> metrics;
    bool tls_enabled = false;
    std::optional<std::string> tunnel_endpoint_id;
    std::optional<std::string> tunnel_relay_url;

    static constexpr RecordInfo record_info{"ClusterInfo", false, true};
    static constexpr auto fields() {
        using C = ClusterInfo;
        // Repeats most of the `NodeInfo` members for the reporting node itself, without role,
        // address, peer_address, connected and platform. A new property meant for both the
        // reporter and its peers has to be added to both lists, at the end of each. Arrays hold
        // between 3 and 18 elements.
        return FieldList{req("node_id", &C::node_id),
                         opt("display_name", &C::display_name),
                         req("peers", &C::peers),
                         opt("version", &C::version),
                         dflt("addresses", &C::addresses),
                         opt("default_pty_shell", &C::default_pty_shell),
                         opt("default_session_user", &C::default_session_user),
                         opt("daemon_hash", &C::daemon_hash),
                         opt("last_heartbeat", &C::last_heartbeat),
                         dflt("commands", &C::commands),
                         opt("build_date", &C::build_date),
                         dflt("client_artifact_count", &C::client_artifact_count),
                         dflt("daemon_platforms", &C::daemon_platforms),
                         opt("cli_version", &C::cli_version),
                         opt("metrics", &C::metrics),
                         dflt("tls_enabled", &C::tls_enabled),
                         opt("tunnel_endpoint_id", &C::tunnel_endpoint_id),
                         opt("tunnel_relay_url", &C::tunnel_relay_url)};
    }
    // Peers and addresses are compared in order, so two reports listing the same peers in a
    // different order are unequal.
    friend bool operator==(const ClusterInfo&, const ClusterInfo&) = default;
};

} // namespace zuvo::protocol
