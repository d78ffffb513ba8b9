// Server messages about the authentication of a connection and the set of sessions.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>

namespace zuvo::protocol::msg {

// The answer to "auth".
struct AuthResult {
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    bool adoption_mode = false;
    std::optional<std::string> peer_token;
    std::optional<std::string> cluster_token;
    std::optional<std::string> node_name;
    std::optional<std::string> build_date;
    std::optional<std::string> connection_id;

    static constexpr std::size_t index = 0;
    static constexpr std::string_view tag = "auth_result";
    static constexpr RecordInfo record_info{"ServerMessage::AuthResult", true};
    static constexpr auto fields() {
        return std::tuple{req("success", &AuthResult::success),
                          dflt("message", &AuthResult::message),
                          dflt("daemon_version", &AuthResult::daemon_version),
                          dflt("platform", &AuthResult::platform),
                          dflt("adoption_mode", &AuthResult::adoption_mode),
                          dflt("peer_token", &AuthResult::peer_token).secret(),
                          dflt("cluster_token", &AuthResult::cluster_token).secret(),
                          dflt("node_name", &AuthResult::node_name),
                          dflt("build_date", &AuthResult::build_date),
                          dflt("connection_id", &AuthResult::connection_id)};
    }
    friend bool operator==(const AuthResult&, const AuthResult&) = default;
};

// Acknowledges "keepalive"; carries nothing.
struct KeepaliveAck {
    static constexpr std::size_t index = 1;
    static constexpr std::string_view tag = "keepalive_ack";
    static constexpr RecordInfo record_info{"ServerMessage::KeepaliveAck", true};
    static constexpr auto fields() { return std::tuple<>{}; }
    friend bool operator==(const KeepaliveAck&, const KeepaliveAck&) = default;
};

} // namespace zuvo::protocol::msg
