// Argument records that only the desktop commands read (snake-case keys, object or array form).
#pragma once

#include "ws/peer_node.hpp"

#include <zuvo/protocol/wire.hpp>

#include <string>
#include <tuple>

namespace zuvo::app::commands {

// The peer node record is the connection's own; the connect command reads it as it is.
using ws::PeerNodeArg;

// One file pasted into the chat input: its name and its content as base64 text.
struct ChatFileUploadInput {
    std::string name;
    std::string data_base64;

    static constexpr protocol::RecordInfo record_info{"ChatFileUploadInput"};
    static constexpr auto fields() {
        using protocol::req;
        return zuvo::protocol::FieldList{req("name", &ChatFileUploadInput::name),
                                         req("data_base64", &ChatFileUploadInput::data_base64)};
    }
    friend bool operator==(const ChatFileUploadInput&, const ChatFileUploadInput&) = default;
};

} // namespace zuvo::app::commands
