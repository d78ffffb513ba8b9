// What a search for daemons finds: one probed address per record.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>

namespace zuvo::protocol {

// One address found while looking for daemons, with what probing it learned.
struct DiscoveredNode {
    std::string address; // host ":" port
    std::optional<std::string> hostname;
    bool reachable = false;
    bool is_zuvo_daemon = false;
    std::optional<std::string> daemon_version;
    std::optional<std::string> display_name;
    std::optional<std::string> source; // which discovery method found it, free text

    // Optional fields may be left off the end of the array form: ["host:9178"] reads.
    static constexpr RecordInfo record_info{"DiscoveredNode", false, true};
    static constexpr auto fields() {
        return FieldList{
            req("address", &DiscoveredNode::address),
            opt("hostname", &DiscoveredNode::hostname).with_alias("tailscale_hostname"),
            dflt("reachable", &DiscoveredNode::reachable),
            dflt("is_zuvo_daemon", &DiscoveredNode::is_zuvo_daemon)
                .with_alias("is_jvq"), // older daemons' key
            opt("daemon_version", &DiscoveredNode::daemon_version),
            opt("display_name", &DiscoveredNode::display_name),
            opt("source", &DiscoveredNode::source).omit_when_none()};
    }
    friend bool operator==(const DiscoveredNode&, const DiscoveredNode&) = default;
};

} // namespace zuvo::protocol
