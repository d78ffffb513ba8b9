// Client identity: what kind of client a connection belongs to.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>
#include <variant>

namespace zuvo::protocol {

// Sent inside "auth"; listed by the daemon for each connection.
struct ClientKind {
    struct App {
        std::optional<std::string> platform;
        std::optional<std::string> app_version;

        static constexpr std::string_view tag = "app";
        static constexpr RecordInfo record_info{"ClientKind::App", true, true};
        static constexpr auto fields() {
            return std::tuple{opt("platform", &App::platform),
                              opt("app_version", &App::app_version)};
        }
        friend bool operator==(const App&, const App&) = default;
    };
    struct Cli {
        std::optional<std::string> platform;

        static constexpr std::string_view tag = "cli";
        static constexpr RecordInfo record_info{"ClientKind::Cli", true, true};
        static constexpr auto fields() { return std::tuple{opt("platform", &Cli::platform)}; }
        friend bool operator==(const Cli&, const Cli&) = default;
    };

    std::variant<App, Cli> value;

    static constexpr UnionInfo union_info{"ClientKind", "kind"};
    friend bool operator==(const ClientKind&, const ClientKind&) = default;
};

} // namespace zuvo::protocol
