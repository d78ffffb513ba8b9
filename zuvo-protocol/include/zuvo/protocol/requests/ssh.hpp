// Requests about saved SSH connections and credentials; their secrets travel only here.
#pragma once

#include <zuvo/protocol/ssh.hpp>
#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>

namespace zuvo::protocol::request {

// The SSH requests name the node as an optional UUID; none: the connected node.
struct ListSshConnections {
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "list_ssh_connections";
    static constexpr RecordInfo record_info{"ClientMessage::ListSshConnections", true};
    // Pairs each key with a pointer to its member, so no object is needed and the list can be
    // built at compile time. A member added to the struct but not here still counts in operator==
    // yet has no entry in the list.
    static constexpr auto fields() {
        using R = ListSshConnections;
        // A plain opt keeps its key when there is no value and writes null; the entries marked
        // omit_when_none further down drop the key instead.
        return FieldList{opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ListSshConnections&, const ListSshConnections&) = default;
};

// The record carries flags only; the secrets travel beside it, each left out when none.
struct SaveSshConnection {
    SshConnection connection;
    // None and an empty string are different values: none drops the key from the message, while ""
    // is a password of length zero and still has its key. The same holds for the passphrase and
    // the private key.
    std::optional<std::string> password;
    std::optional<std::string> passphrase;
    std::optional<std::string> private_key;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "save_ssh_connection";
    static constexpr RecordInfo record_info{"ClientMessage::SaveSshConnection", true};
    static constexpr auto fields() {
        using R = SaveSshConnection;
        // The three secrets carry two marks, omit_when_none and secret, and the node carries
        // neither: a save with no password and no node has no password key but a null node_id. A
        // new secret needs both marks, since its type, an optional string, doesn't set it apart
        // from other text.
        return FieldList{req("connection", &R::connection),
                         opt("password", &R::password).omit_when_none().secret(),
                         opt("passphrase", &R::passphrase).omit_when_none().secret(),
                         opt("private_key", &R::private_key).omit_when_none().secret(),
                         opt("node_id", &R::node_id)};
    }
    // The secrets take part in the comparison, so two saves of one connection with different
    // passwords are unequal.
    friend bool operator==(const SaveSshConnection&, const SaveSshConnection&) = default;
};

struct DeleteSshConnection {
    Uuid id;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "delete_ssh_connection";
    static constexpr RecordInfo record_info{"ClientMessage::DeleteSshConnection", true};
    static constexpr auto fields() {
        using R = DeleteSshConnection;
        return FieldList{req("id", &R::id), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const DeleteSshConnection&, const DeleteSshConnection&) = default;
};

// Has the same members as DeleteSshConnection, but the two are separate types, so one can't be
// passed for the other by mistake. On the outside only the tag and the record name tell them
// apart.
struct ConnectSsh {
    Uuid id;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "connect_ssh";
    static constexpr RecordInfo record_info{"ClientMessage::ConnectSsh", true};
    static constexpr auto fields() {
        using R = ConnectSsh;
        return FieldList{req("id", &R::id), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ConnectSsh&, const ConnectSsh&) = default;
};

struct ListSshCredentials {
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "list_ssh_credentials";
    static constexpr RecordInfo record_info{"ClientMessage::ListSshCredentials", true};
    static constexpr auto fields() {
        using R = ListSshCredentials;
        return FieldList{opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ListSshCredentials&, const ListSshCredentials&) = default;
};

// Differs from SaveSshConnection in having one slot for the main secret in place of a password and
// a private key, so the kind in the record and the content of the slot must be set together.
struct SaveSshCredential {
    SshCredential credential;
    std::optional<std::string> secret; // the key or password, as the record's kind says
    std::optional<std::string> passphrase;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "save_ssh_credential";
    static constexpr RecordInfo record_info{"ClientMessage::SaveSshCredential", true};
    static constexpr auto fields() {
        using R = SaveSshCredential;
        return FieldList{req("credential", &R::credential),
                         opt("secret", &R::secret).omit_when_none().secret(),
                         opt("passphrase", &R::passphrase).omit_when_none().secret(),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const SaveSshCredential&, const SaveSshCredential&) = default;
};

struct DeleteSshCredential {
    // The id of a credential, not of a connection; both are Uuid, so the compiler doesn't notice
    // one used for the other.
    Uuid id;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "delete_ssh_credential";
    static constexpr RecordInfo record_info{"ClientMessage::DeleteSshCredential", true};
    static constexpr auto fields() {
        using R = DeleteSshCredential;
        return FieldList{req("id", &R::id), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const DeleteSshCredential&, const DeleteSshCredential&) = default;
};

} // namespace zuvo::protocol::request
