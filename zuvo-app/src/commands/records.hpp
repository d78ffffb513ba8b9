// Argument records that only the desktop commands read (snake-case keys, object or array form).
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>
#include <tuple>

namespace zuvo::app::commands {

// One peer node for `connect` to try: its endpoint id and, optionally, the relay to use.
struct PeerNodeArg {
    std::string id;
    std::optional<std::string> relay_url;

    static constexpr protocol::RecordInfo record_info{"PeerNodeArg", false, true};
    static constexpr auto fields() {
        using protocol::opt, protocol::req;
        return std::tuple{req("id", &PeerNodeArg::id), opt("relay_url", &PeerNodeArg::relay_url)};
    }
    friend bool operator==(const PeerNodeArg&, const PeerNodeArg&) = default;
};

// One file pasted into the chat input: its name and its content as base64 text.
struct ChatFileUploadInput {
    std::string name;
    std::string data_base64;

    static constexpr protocol::RecordInfo record_info{"ChatFileUploadInput"};
    static constexpr auto fields() {
        using protocol::req;
        return std::tuple{req("name", &ChatFileUploadInput::name),
                          req("data_base64", &ChatFileUploadInput::data_base64)};
    }
    friend bool operator==(const ChatFileUploadInput&, const ChatFileUploadInput&) = default;
};

} // namespace zuvo::app::commands
