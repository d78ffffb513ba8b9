// Requests that open a connection.
#pragma once

#include <zuvo/protocol/messages/clients.hpp>
#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>

namespace zuvo::protocol::request {

// The first request on every connection.
struct Auth {
    std::string token;
    std::optional<std::string> client_name;
    // Starts as false, so a client that leaves it alone expresses no preference; the entry is
    // still a required one.
    bool prefer_leader = false;
    std::optional<ClientKind> client_kind;

    static constexpr std::string_view tag = "auth";
    static constexpr RecordInfo record_info{"ClientMessage::Auth", true};
    static constexpr auto fields() {
        // Only the token is marked secret(). Name and kind may both be none, so a client can
        // present just its token.
        return FieldList{
            req("token", &Auth::token).secret(), opt("client_name", &Auth::client_name),
            req("prefer_leader", &Auth::prefer_leader), opt("client_kind", &Auth::client_kind)};
    }
};

} // namespace zuvo::protocol::request
