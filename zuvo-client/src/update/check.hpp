// The start-up check for a newer release, and the version comparison it uses.
#pragma once

#include "update/target.hpp"

#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/version.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::client::update {

// The version comparison the update checks use, shared with the app.
using util::parse_semver;
using util::Semver;
using util::semver_is_newer;

// The manifest's version when it is newer than this tool's, from the source this machine's
// settings (else the built-in base) name. Never fails and never prints; without any update
// source it returns none at once, without touching the network.
boost::asio::awaitable<std::optional<std::string>>
check_for_update(UpdateSources sources = {},
                 util::http::Milliseconds limit = util::remote_update::manifest_time_limit);

// The notice shown on standard error when a newer version exists.
std::string new_version_notice(std::string_view version);

} // namespace zuvo::client::update
