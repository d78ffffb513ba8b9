// Client identity, the notices a daemon pushes to a client, and the connections it lists.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <zuvo/protocol/uuid.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zuvo::protocol {

// Sent inside "auth"; listed by the daemon for each connection.
struct ClientKind {
    struct App {
        std::optional<std::string> platform;
        std::optional<std::string> app_version;

        // The alternatives have a tag but no index, unlike the messages, because they are parts of
        // a ClientKind and not messages themselves.
        static constexpr std::string_view tag = "app";
        static constexpr RecordInfo record_info{"ClientKind::App", true, true};
        static constexpr auto fields() {
            return FieldList{opt("platform", &App::platform),
                             opt("app_version", &App::app_version)};
        }
        friend bool operator==(const App&, const App&) = default;
    };
    struct Cli {
        std::optional<std::string> platform;

        static constexpr std::string_view tag = "cli";
        static constexpr RecordInfo record_info{"ClientKind::Cli", true, true};
        static constexpr auto fields() { return FieldList{opt("platform", &Cli::platform)}; }
        friend bool operator==(const Cli&, const Cli&) = default;
    };

    // A default-built ClientKind holds App, the first alternative, with both its members none.
    // Equality looks at the alternative first, so an App and a Cli with the same `platform` are
    // unequal.
    std::variant<App, Cli> value;

    static constexpr UnionInfo union_info{"ClientKind", "kind"};
    friend bool operator==(const ClientKind&, const ClientKind&) = default;
};

enum class ClientNoticeLevel { info, warning };
enum class ClientNoticeCode { cluster_owner_lookup, output_lagged, output_backpressure };

// A specialization has to be declared before the first use that would instantiate it, so both
// stand ahead of ClientNotice, which has members of these enums.
template <> struct EnumTraits<ClientNoticeLevel> {
    static constexpr std::string_view name = "ClientNoticeLevel";
    static constexpr std::array<std::string_view, 2> names{"info", "warning"};
};
template <> struct EnumTraits<ClientNoticeCode> {
    static constexpr std::string_view name = "ClientNoticeCode";
    // Names stand in enumerator order: output_lagged has value 1 and names[1] is "output_lagged".
    // A new code needs its name at the same position and a larger array size; a size without a
    // name would leave an empty entry.
    static constexpr std::array<std::string_view, 3> names{"cluster_owner_lookup", "output_lagged",
                                                           "output_backpressure"};
};

// An advisory notice for the user ("client_notice"). The array form may end after `message`.
struct ClientNotice {
    // Both initializers are the first enumerators, so a sender that forgets `code` sends a
    // cluster_owner_lookup notice.
    ClientNoticeLevel level = ClientNoticeLevel::info;
    ClientNoticeCode code = ClientNoticeCode::cluster_owner_lookup;
    std::string message;
    std::optional<std::string> detail;
    std::optional<Uuid> session_id;

    // Has no index or tag: msg::ClientNotice wraps this record and supplies both, with index 35.
    static constexpr RecordInfo record_info{"ClientNotice", false, true};
    static constexpr auto fields() {
        // The optional fields stand last because the array form may end after `message`. A field
        // put before them would shift the positions of those that follow.
        return FieldList{req("level", &ClientNotice::level), req("code", &ClientNotice::code),
                         req("message", &ClientNotice::message),
                         opt("detail", &ClientNotice::detail).omit_when_none(),
                         opt("session_id", &ClientNotice::session_id).omit_when_none()};
    }
    friend bool operator==(const ClientNotice&, const ClientNotice&) = default;
};

// One connection of a daemon, as "client_list" lists it. `connected_at` is the daemon's own
// integer time; no client interprets it.
struct ConnectedClientInfo {
    std::string connection_id;
    std::optional<ClientKind> kind;
    std::optional<std::string> name;
    std::string peer;
    std::int64_t connected_at = 0;

    static constexpr RecordInfo record_info{"ConnectedClientInfo"};
    static constexpr auto fields() {
        // `kind` and `name` may be none, but they are not marked omit_when_none as the optional
        // fields of ClientNotice are.
        return FieldList{req("connection_id", &ConnectedClientInfo::connection_id),
                         opt("kind", &ConnectedClientInfo::kind),
                         opt("name", &ConnectedClientInfo::name),
                         req("peer", &ConnectedClientInfo::peer),
                         req("connected_at", &ConnectedClientInfo::connected_at)};
    }
    friend bool operator==(const ConnectedClientInfo&, const ConnectedClientInfo&) = default;
};

} // namespace zuvo::protocol
