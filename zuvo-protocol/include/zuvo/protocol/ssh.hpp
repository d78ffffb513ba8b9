// Saved SSH connections and credentials of a node. They carry flags and references only: a
// password, key or passphrase travels once, beside the record in its save request, and never
// inside these records.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuvo::protocol {

// How a saved connection authenticates. Inside server messages the tag may also be the
// variant's number (0 `agent` … 5 `saved_password`); command arguments take names only.
struct SshAuthMethod {
    // No fields of its own, so the tag says everything and the written form is just {"method":
    // "agent"}. As the first alternative of `value`, it is also what a default-constructed
    // SshAuthMethod holds.
    struct Agent {
        static constexpr std::string_view tag = "agent";
        static constexpr RecordInfo record_info{"SshAuthMethod::Agent", true};
        static constexpr auto fields() { return FieldList<>{}; }
        friend bool operator==(const Agent&, const Agent&) = default;
    };
    // The path is required but the flag is defaulted, so an object with the tag and `key_path`
    // alone reads with `passphrase_set` false. The flag only tells that a passphrase exists; its
    // text has no member here.
    struct KeyFile {
        std::string key_path;
        bool passphrase_set = false;
        static constexpr std::string_view tag = "key_file";
        static constexpr RecordInfo record_info{"SshAuthMethod::KeyFile", true};
        static constexpr auto fields() {
            return FieldList{req("key_path", &KeyFile::key_path),
                             dflt("passphrase_set", &KeyFile::passphrase_set)};
        }
        friend bool operator==(const KeyFile&, const KeyFile&) = default;
    };
    // Both flags are defaulted, so {"method": "key_stored"} alone can be read and gives false for
    // both. Unlike KeyFile it names no path.
    struct KeyStored {
        bool key_set = false;
        bool passphrase_set = false;
        static constexpr std::string_view tag = "key_stored";
        static constexpr RecordInfo record_info{"SshAuthMethod::KeyStored", true};
        static constexpr auto fields() {
            return FieldList{dflt("key_set", &KeyStored::key_set),
                             dflt("passphrase_set", &KeyStored::passphrase_set)};
        }
        friend bool operator==(const KeyStored&, const KeyStored&) = default;
    };
    struct Password {
        bool password_set = false;
        static constexpr std::string_view tag = "password";
        static constexpr RecordInfo record_info{"SshAuthMethod::Password", true};
        static constexpr auto fields() {
            return FieldList{dflt("password_set", &Password::password_set)};
        }
        friend bool operator==(const Password&, const Password&) = default;
    };
    // Points to an SshCredential by its id and copies nothing from it. SavedPassword has the same
    // single member, so the alternative alone tells the two apart: with equal ids they still
    // compare unequal, because a variant compares its active alternative first.
    struct SavedKey {
        Uuid credential_id;
        static constexpr std::string_view tag = "saved_key";
        static constexpr RecordInfo record_info{"SshAuthMethod::SavedKey", true};
        static constexpr auto fields() {
            return FieldList{req("credential_id", &SavedKey::credential_id)};
        }
        friend bool operator==(const SavedKey&, const SavedKey&) = default;
    };
    struct SavedPassword {
        Uuid credential_id;
        static constexpr std::string_view tag = "saved_password";
        static constexpr RecordInfo record_info{"SshAuthMethod::SavedPassword", true};
        static constexpr auto fields() {
            return FieldList{req("credential_id", &SavedPassword::credential_id)};
        }
        friend bool operator==(const SavedPassword&, const SavedPassword&) = default;
    };

    // The order is part of the wire format, since a tag may arrive as the position in this list: 2
    // is KeyStored, 4 is SavedKey. Add a new alternative at the end; inserting one earlier would
    // shift the numbers after it.
    std::variant<Agent, KeyFile, KeyStored, Password, SavedKey, SavedPassword> value;

    // The tag is written under "method" in the same object as the alternative's own fields, so no
    // alternative may have a field of that name.
    static constexpr UnionInfo union_info{"SshAuthMethod", "method"};
    friend bool operator==(const SshAuthMethod&, const SshAuthMethod&) = default;
};

// What a saved credential holds.
enum class SshCredentialKind { key, password };
// The names stand in the order of the enumerators and must be kept that way. One name too few
// would still compile and leave an empty text at the end of the array.
template <> struct EnumTraits<SshCredentialKind> {
    static constexpr std::string_view name = "SshCredentialKind";
    static constexpr std::array<std::string_view, 2> names{"key", "password"};
};

// One saved SSH connection. In the array form optional and defaulted members may be left off
// where the values run out; `remote_dir` is left out of the written object when none.
struct SshConnection {
    Uuid id;
    std::optional<Uuid> node_id;
    std::string name;
    std::string host;
    // The 22 stands here for records built in code and again in the `port` entry of fields() for
    // records read without a port; change both together.
    std::uint16_t port = 22;
    std::string username;
    std::optional<std::string> remote_dir;
    SshAuthMethod auth;
    std::vector<std::string> extra_args;
    Timestamp created_at;
    Timestamp updated_at;

    // The third argument, also set for SshCredential, goes with the array form in which optional
    // members, not just defaulted ones, may be left off.
    static constexpr RecordInfo record_info{"SshConnection", false, true};
    static constexpr auto fields() {
        using C = SshConnection;
        // The order of the entries gives the positions of the array form, so it must not be
        // changed freely. `node_id` is written as null when none, while `remote_dir` disappears.
        // The port's lambda spells out its return type because a plain 22 would make it return int
        // instead of the member's type.
        return FieldList{req("id", &C::id),
                         opt("node_id", &C::node_id),
                         req("name", &C::name),
                         req("host", &C::host),
                         dflt(
                             "port", &C::port, +[]() -> std::uint16_t { return 22; }),
                         req("username", &C::username),
                         opt("remote_dir", &C::remote_dir).omit_when_none(),
                         req("auth", &C::auth),
                         dflt("extra_args", &C::extra_args),
                         req("created_at", &C::created_at),
                         req("updated_at", &C::updated_at)};
    }
    friend bool operator==(const SshConnection&, const SshConnection&) = default;
};

// One saved credential that connections refer to by `credential_id`.
struct SshCredential {
    Uuid id;
    std::optional<Uuid> node_id;
    std::string name;
    // The initial value matters only for records built in code: `kind` is a required field, so a
    // record read without it is an error and does not become a key.
    SshCredentialKind kind = SshCredentialKind::key;
    bool passphrase_set = false;
    Timestamp created_at;
    Timestamp updated_at;

    static constexpr RecordInfo record_info{"SshCredential", false, true};
    static constexpr auto fields() {
        using C = SshCredential;
        return FieldList{req("id", &C::id),
                         opt("node_id", &C::node_id),
                         req("name", &C::name),
                         req("kind", &C::kind),
                         dflt("passphrase_set", &C::passphrase_set),
                         req("created_at", &C::created_at),
                         req("updated_at", &C::updated_at)};
    }
    friend bool operator==(const SshCredential&, const SshCredential&) = default;
};

} // namespace zuvo::protocol
