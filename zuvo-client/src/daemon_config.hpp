// Reading the local node daemon's configuration file (config.toml) from the tool's side.
#pragma once

#include "config_files.hpp"
#include <zuvo/protocol/updates.hpp>
#include <zuvo/util/error.hpp>

#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zuvo::client {

// The daemon's config.toml in the tool's configuration directory (same rule as profiles.toml).
util::Result<std::filesystem::path>
daemon_config_path(const Environment &env = Environment::process());

// The whole document; failures carry the context "reading {path}" or "parsing {path}".
util::Result<toml::table> load_daemon_config(const std::filesystem::path &path);

// The top-level `token` when it is a string (the empty string included), else none.
std::optional<std::string> daemon_config_token(const toml::table &config);

using protocol::UpdateChannel;
// The `[update]` table; `manifest_url` is kept as written, blank is handled by its user.
using UpdateSettings = protocol::RemoteUpdateSettings;

// The `[update]` settings, or none when the key is absent or any of its values does not fit:
// one bad value makes the whole table count as absent.
std::optional<UpdateSettings> daemon_update_settings(const toml::table &config);

} // namespace zuvo::client
