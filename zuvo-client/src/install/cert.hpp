// `zuvo cert`: a TLS certificate from Tailscale for the node's MagicDNS name, stored beside the
// daemon configuration, whose `tls_cert` and `tls_key` then name it.
#pragma once

#include "install/system.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::client::cert {

// The Tailscale program: KEPMAR_/ZUVO_TAILSCALE_BIN as given, else the first fixed location
// that exists, else the bare name "tailscale" (looked up on PATH when run).
std::string resolve_tailscale_bin(const install::System& sys);

// `text` with each top-level `key = "value"` line set: an existing top-level line of the key is
// replaced in place, else the line goes before the first table header, else at the end.
std::string upsert_top_level_keys(std::string_view text,
                                  const std::vector<std::pair<std::string, std::string>>& pairs);

// The domain as a certificate file name: letters, digits, "-", "_" and "."; neither "." nor "-"
// first, no "..", at most 253 characters. Anything else is refused, since the name becomes part
// of a path and an argument of another program.
bool usable_domain(std::string_view domain);

// Restarts the daemon's service with `systemctl restart zuvod`.
util::Result<void> restart_daemon(const install::System& sys);

// The whole command; `config` is the daemon configuration file to update.
util::Result<void> run(const std::optional<std::string>& name, bool restart,
                       const std::filesystem::path& config, const install::System& sys);

} // namespace zuvo::client::cert
