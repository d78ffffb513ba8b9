// One peer node that a connection may try: what the connect command's argument gives and the
// connection candidates carry.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>
#include <tuple>

namespace zuvo::app::ws {

// One peer node for `connect` to try: its endpoint id and, optionally, the relay to use.
struct PeerNodeArg {
    std::string id;
    std::optional<std::string> relay_url;

    static constexpr protocol::RecordInfo record_info{"PeerNodeArg", false, true};
    static constexpr auto fields() {
        using protocol::opt, protocol::req;
        return zuvo::protocol::FieldList{req("id", &PeerNodeArg::id),
                                         opt("relay_url", &PeerNodeArg::relay_url)};
    }
    friend bool operator==(const PeerNodeArg&, const PeerNodeArg&) = default;
};

} // namespace zuvo::app::ws
