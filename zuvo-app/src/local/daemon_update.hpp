// Updating the daemon installed on this machine, and the command-line tool beside it, from an
// update manifest. Both artifacts are downloaded and their digests checked before anything on
// disk changes, and authenticated: by their release signatures when a key is pinned, else by
// the user's confirmation of exactly these digests (an unsigned update). The new daemon is
// staged before the old one is stopped (beside it when this user may write its folder, else in
// a private folder, from where it is put in place through the elevation the tool's step uses).
// The previous builds of both are kept the same way until the new daemon runs: when it cannot
// be put in place or started, both are put back (in one elevated step where elevation is
// needed) and the old daemon is started again.
#pragma once

#include "local/host.hpp"

#include <zuvo/util/error.hpp>
#include <zuvo/util/http.hpp>
#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/test_seam.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app {

// The base every update client is built on: the compiled-in roots, unless a test trusts its own
// CA instead.
util::http::ClientBuilder update_client_base();
ZUVO_TEST_SEAM void set_update_client_base_for_tests(std::optional<util::http::ClientBuilder> base);

// Puts `bytes` in place of the tool at `target`: written to a fresh temporary file in the
// target's folder (mode 0755, flushed) and renamed over it, so the old file is never rewritten in
// place. When that folder is not writable by this user, the file is staged in a private folder
// under TMPDIR and installed through `pkexec`, else `sudo -A`; if that fails the staged file is
// left there for the command the error text prints.
util::Result<void> replace_cli_binary(const Host& host, const std::filesystem::path& target,
                                      const std::vector<std::uint8_t>& bytes);

// Puts `staged` in place of `target` as root through pkexec, else `sudo -A` when SUDO_ASKPASS
// names an askpass program (never through a prompt-less `sudo -n`): the staged file is opened
// without following a link and must be a regular file of `size` bytes with `sha256` (the digest
// of the bytes staged); its bytes reach root on standard input, root writes them into a fresh
// folder of its own, checks them there and runs "install -m 0755" on that copy. A staged file
// that changed after it was checked is removed, and no command is printed for it.
util::Result<void> install_staged_binary_elevated(const Host& host,
                                                  const std::filesystem::path& staged,
                                                  const std::filesystem::path& target,
                                                  std::string_view sha256, std::uint64_t size);

// One staged file for install_staged_elevated.
struct StagedInstall {
    std::filesystem::path staged, target;
    std::string sha256;
    std::uint64_t size = 0;
};
// The same for several files in one elevated step: all of them or none.
util::Result<void> install_staged_elevated(const Host& host,
                                           const std::vector<StagedInstall>& files);

// Called with (file name, bytes received, declared size) while an artifact downloads.
using DaemonUpdateProgress =
    std::function<void(const std::string& filename, std::uint64_t received, std::uint64_t total)>;

// What the manifest offers for this machine, as the confirmation of an unsigned update shows
// it: the version, the manifest's host, the daemon's and the tool's artifacts with the SHA-256
// the manifest gives, and whether their release signatures are still to be checked. Nothing is
// downloaded for it, so it never says "signed": with a pinned key the manifest's signatures are
// only present, and they are checked over the downloaded bytes on install.
struct DaemonUpdateOffer {
    struct Artifact {
        std::string kind; // "daemon" or "cli"
        std::string filename;
        std::string sha256; // lower case
        std::uint64_t size = 0;
    };
    std::string version;
    std::string source;
    // A release key is pinned and the manifest gives a signature for both artifacts.
    bool signature_unchecked = false;
    std::vector<Artifact> artifacts;
};

// Reads the manifest and names what an update would install; nothing is downloaded.
boost::asio::awaitable<util::Result<DaemonUpdateOffer>>
read_local_daemon_update(std::string manifest_url, std::optional<std::string> token);

// The SHA-256 the user confirmed for each part of an unsigned update, by its kind ("daemon",
// "cli").
using ConfirmedDigests = std::map<std::string, std::string>;

// The whole update: answers the daemon's path, or the error text to show. With a pinned release
// key both artifacts' signatures must verify; without one the update is unsigned and each
// downloaded artifact is installed only when its SHA-256 is the one confirmed for its own part
// in `confirmed_unsigned`. The blocking steps run on the blocking pool.
boost::asio::awaitable<util::Result<std::filesystem::path>>
update_local_daemon_from_url(Host host, std::string manifest_url, std::optional<std::string> token,
                             ConfirmedDigests confirmed_unsigned,
                             DaemonUpdateProgress progress = {});

} // namespace zuvo::app
