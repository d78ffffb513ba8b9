// Server messages about a node's saved SSH connections and credentials.
#pragma once

#include <zuvo/protocol/ssh.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// Every saved SSH connection. `node_id` of the SSH messages is text, never parsed as a UUID.
struct SshConnections {
    // Required and not optional as in the notes messages, so there is no "none" that could stand
    // for the connected node.
    std::string node_id;
    // With no saved connections the list is empty, and `node_id` still tells whose list it is.
    std::vector<SshConnection> connections;
    static constexpr std::size_t index = 147;
    static constexpr std::string_view tag = "ssh_connections";
    static constexpr RecordInfo record_info{"ServerMessage::SshConnections", true};
    static constexpr auto fields() {
        using R = SshConnections;
        return FieldList{req("node_id", &R::node_id), req("connections", &R::connections)};
    }
    friend bool operator==(const SshConnections&, const SshConnections&) = default;
};

// Carries the whole saved connection. The message does not say whether it was added or changed, so
// a receiver should insert or replace by its identity and not simply append, which could leave a
// duplicate.
struct SshConnectionSaved {
    std::string node_id;
    SshConnection connection;
    static constexpr std::size_t index = 148;
    static constexpr std::string_view tag = "ssh_connection_saved";
    static constexpr RecordInfo record_info{"ServerMessage::SshConnectionSaved", true};
    static constexpr auto fields() {
        using R = SshConnectionSaved;
        return FieldList{req("node_id", &R::node_id), req("connection", &R::connection)};
    }
    friend bool operator==(const SshConnectionSaved&, const SshConnectionSaved&) = default;
};

struct SshConnectionDeleted {
    std::string node_id;
    // The deleted connection's own id, parsed as a UUID, while `node_id` beside it stays text; the
    // two are not interchangeable. The field is named `id` here but `connection_id` in
    // SshConnected.
    Uuid id;
    static constexpr std::size_t index = 149;
    static constexpr std::string_view tag = "ssh_connection_deleted";
    static constexpr RecordInfo record_info{"ServerMessage::SshConnectionDeleted", true};
    static constexpr auto fields() {
        using R = SshConnectionDeleted;
        return FieldList{req("node_id", &R::node_id), req("id", &R::id)};
    }
    friend bool operator==(const SshConnectionDeleted&, const SshConnectionDeleted&) = default;
};

// A saved connection opened as a terminal session.
struct SshConnected {
    std::string node_id;
    // The saved entry that was opened, as opposed to `session_id`, the running terminal. Both have
    // the same type, so swapping them in a positional initialiser compiles without complaint; name
    // the members when building this message.
    Uuid connection_id;
    Uuid session_id;
    static constexpr std::size_t index = 150;
    static constexpr std::string_view tag = "ssh_connected";
    static constexpr RecordInfo record_info{"ServerMessage::SshConnected", true};
    static constexpr auto fields() {
        using R = SshConnected;
        // The three ids run from node to saved connection to session, and this is their order in
        // the array form. As the last two are both UUIDs, exchanging their entries would still
        // decode, but with the wrong meaning.
        return FieldList{req("node_id", &R::node_id), req("connection_id", &R::connection_id),
                         req("session_id", &R::session_id)};
    }
    friend bool operator==(const SshConnected&, const SshConnected&) = default;
};

// Credentials have their own list, apart from SshConnections, so a client that shows both has to
// handle two messages and cannot assume they arrive together.
struct SshCredentials {
    std::string node_id;
    std::vector<SshCredential> credentials;
    static constexpr std::size_t index = 151;
    static constexpr std::string_view tag = "ssh_credentials";
    static constexpr RecordInfo record_info{"ServerMessage::SshCredentials", true};
    static constexpr auto fields() {
        using R = SshCredentials;
        return FieldList{req("node_id", &R::node_id), req("credentials", &R::credentials)};
    }
    friend bool operator==(const SshCredentials&, const SshCredentials&) = default;
};

// Shaped like SshConnectionSaved but with a credential; insert or replace here too, as the message
// does not say whether the entry is new.
struct SshCredentialSaved {
    std::string node_id;
    SshCredential credential;
    static constexpr std::size_t index = 152;
    static constexpr std::string_view tag = "ssh_credential_saved";
    static constexpr RecordInfo record_info{"ServerMessage::SshCredentialSaved", true};
    static constexpr auto fields() {
        using R = SshCredentialSaved;
        return FieldList{req("node_id", &R::node_id), req("credential", &R::credential)};
    }
    friend bool operator==(const SshCredentialSaved&, const SshCredentialSaved&) = default;
};

// The same layout as SshConnectionDeleted: a text node and one UUID named `id`. Only the tag or
// the index (153 against 149) shows that the id belongs to a credential, so a handler shared by
// both must keep the message kind.
struct SshCredentialDeleted {
    std::string node_id;
    Uuid id;
    static constexpr std::size_t index = 153;
    static constexpr std::string_view tag = "ssh_credential_deleted";
    static constexpr RecordInfo record_info{"ServerMessage::SshCredentialDeleted", true};
    static constexpr auto fields() {
        using R = SshCredentialDeleted;
        return FieldList{req("node_id", &R::node_id), req("id", &R::id)};
    }
    friend bool operator==(const SshCredentialDeleted&, const SshCredentialDeleted&) = default;
};

// A failed SSH request; it names neither the request nor a connection.
struct SshError {
    std::string node_id;
    // The only description of what failed. A client with several SSH requests pending cannot tell
    // from it which one to give up.
    std::string message;
    static constexpr std::size_t index = 154;
    static constexpr std::string_view tag = "ssh_error";
    static constexpr RecordInfo record_info{"ServerMessage::SshError", true};
    static constexpr auto fields() {
        using R = SshError;
        return FieldList{req("node_id", &R::node_id), req("message", &R::message)};
    }
    friend bool operator==(const SshError&, const SshError&) = default;
};

} // namespace zuvo::protocol::msg
