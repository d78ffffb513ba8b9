// Where updates come from: the local node's `[update]` settings, the command's options and the
// built-in base, combined into one manifest address and the token that may go with it.
#pragma once

#include "config_files.hpp"
#include "daemon_config.hpp"
#include "update/source.hpp"

#include <zuvo/protocol/updates.hpp>
#include <zuvo/util/error.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zuvo::client::update {

// What the update routines read from outside; tests point both elsewhere.
struct UpdateSources {
    Environment env = Environment::process(); // finds the daemon configuration
    std::string default_base{default_update_base()};
};

// The `[update]` settings of the daemon configuration on this machine; none when the file, the
// table or any of its values is missing or unusable. Never prints or logs.
std::optional<protocol::RemoteUpdateSettings>
local_update_settings(const Environment &env = Environment::process());

// The settings' `manifest_url` without surrounding white space, when anything is left.
std::optional<std::string> settings_base(const std::optional<protocol::RemoteUpdateSettings> &s);

// The address of a channel's manifest under `base`; a base that already names a ".json" file
// keeps only its folder.
std::string channel_manifest_url(std::string_view base, protocol::UpdateChannel channel);

struct UpdateTarget {
    std::string manifest_url;
    std::optional<std::string> token; // secret

    friend bool operator==(const UpdateTarget &, const UpdateTarget &) = default;
};

// The manifest address and token for `update` and `update-node`, from --from, --channel and
// --remote-token and this machine's settings. The stored token is sent only to the origin it
// was configured for; a given --remote-token is always sent.
util::Result<UpdateTarget> resolve_update_target(const std::optional<std::string> &from,
                                                 const std::optional<std::string> &channel,
                                                 const std::optional<std::string> &remote_token,
                                                 const UpdateSources &sources = {});

// "scheme://host:port" in lower case with the scheme's default port filled in; none for an
// address without a scheme and host.
std::optional<std::string> url_origin(std::string_view url);

} // namespace zuvo::client::update
