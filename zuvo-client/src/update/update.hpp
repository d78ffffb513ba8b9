// `zuvo update` (replace this tool with the build a manifest offers) and `zuvo update-node` (ask
// the connected daemon to update itself).
#pragma once

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/error.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::client::update {

// How the user confirms an unsigned update (a build without a pinned release key): typed at a
// prompt on a terminal, or given beforehand as the digest the user checked.
struct UnsignedConsent {
    std::istream* in = nullptr; // where the answer to the prompt is read
    bool in_is_terminal = false;
    std::optional<std::string> confirmed_sha256; // --confirm-unsigned
};

// Fetches the manifest, downloads and verifies this platform's CLI build and, unless the
// manifest's version is this tool's, puts it in place of `executable` (none: the running
// program) and restarts as it with the same arguments. With a pinned release key the build's
// signature must verify; without one it is installed only with the user's consent to its
// digest. A signed build must be newer than this tool and not below the floor kept in
// `release_floors` (none: no floor kept), which it then raises. Returns when already current or
// on failure; does not return after a successful hand-over.
boost::asio::awaitable<util::Result<void>>
run_self_update_from_url(std::string manifest_url, std::optional<std::string> token,
                         std::ostream& out, UnsignedConsent consent = {},
                         std::optional<std::filesystem::path> executable = std::nullopt,
                         std::optional<std::filesystem::path> release_floors = std::nullopt);

// Writes `bytes` beside the executable as "<name>.new" (mode 0755), renames it over the
// executable and re-executes it. Returns only when nothing was replaced.
util::Error stage_and_restart_cli(const std::vector<std::uint8_t>& bytes,
                                  const std::optional<std::filesystem::path>& executable);

// The open daemon connection as update-node uses it.
struct DaemonLink {
    std::function<boost::asio::awaitable<util::Result<void>>(const protocol::ClientMessage&)> send;
    // The next message from the daemon; an error when the connection failed or closed.
    std::function<boost::asio::awaitable<util::Result<protocol::ServerMessage>>()> recv;
    // Shows a notice the daemon pushed while we wait.
    std::function<void(const protocol::ClientNotice&)> print_notice;
};

// Asks the daemon to update itself from `manifest_url` and waits for its answer, showing the
// notices that arrive meanwhile.
boost::asio::awaitable<util::Result<void>>
run_daemon_update_from_url(DaemonLink link, std::string manifest_url,
                           std::optional<std::string> token, bool refresh_artifacts,
                           std::ostream& out);

} // namespace zuvo::client::update
