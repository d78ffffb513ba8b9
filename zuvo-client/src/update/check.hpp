// The start-up check for a newer release, and the version comparison it uses.
#pragma once

#include "update/target.hpp"

#include <zuvo/util/remote_update.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::client::update {

struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    friend auto operator<=>(const Semver &, const Semver &) = default;
};

// "v1.2.3", "1.2" (patch 0), "1.2.x" (patch 0); none unless major and minor are numbers.
std::optional<Semver> parse_semver(std::string_view text);

// Whether `remote` is a newer version than `current`; texts that do not both parse count as
// newer whenever they differ.
bool semver_is_newer(std::string_view remote, std::string_view current);

// The manifest's version when it is newer than this tool's, from the source this machine's
// settings (else the built-in base) name. Never fails and never prints; without any update
// source it returns none at once, without touching the network.
boost::asio::awaitable<std::optional<std::string>>
check_for_update(UpdateSources sources = {},
                 util::http::Milliseconds limit = util::remote_update::manifest_time_limit);

// The notice shown on standard error when a newer version exists.
std::string new_version_notice(std::string_view version);

} // namespace zuvo::client::update
