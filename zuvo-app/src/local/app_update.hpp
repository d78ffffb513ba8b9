// Installing a downloaded update of this app: a Debian or RPM package through the package
// manager as root, the app's own executable taken from a tarball, or an AppImage. Nothing is
// run or replaced before the installer's SHA-256 is checked again; an installer's exit status
// is waited for, and every failure is answered while the app keeps running.
#pragma once

#include "local/host.hpp"

#include <zuvo/protocol/updates.hpp>
#include <zuvo/util/error.hpp>
#include <zuvo/util/test_seam.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::app {

enum class InstallerForm { deb, rpm, tarball, appimage };

// The form by the path's ending, ASCII letters compared without case: ".deb", ".rpm",
// ".tar.gz", ".appimage"; nothing for any other.
std::optional<InstallerForm> installer_form(std::string_view path);

// What touches the running process, so tests can put fakes in.
struct AppUpdateSeams {
    // The running executable's path.
    std::function<util::Result<std::filesystem::path>()> current_exe;
    // Renames `staged` over `target` and runs it afresh in this process; returns only when
    // nothing was replaced or the new program could not be started.
    std::function<util::Error(const std::filesystem::path& target,
                              const std::filesystem::path& staged)>
        replace_and_restart;
    // Runs the executable at `exe` afresh in this process, with this run's arguments; returns
    // only on failure.
    std::function<util::Error(const std::filesystem::path& exe)> restart;
};

const AppUpdateSeams& app_update_seams();
ZUVO_TEST_SEAM void set_app_update_seams_for_tests(AppUpdateSeams seams);

// Where this app keeps the highest version of each kind whose release signature verified: in
// its own configuration folder (none when no folder is known).
std::optional<std::filesystem::path> release_floors_path(const Host& host);

// "<exe without extension>.new": where a new executable is staged beside the running one.
std::filesystem::path staged_executable(const std::filesystem::path& exe);

// Takes the app's own executable, "usr/bin/<exe_name>", out of the gzip-compressed tarball
// into `dest`, after checking every member: no absolute path, no ".." component, no link
// pointing out of the tree, no set-user or set-group id, no device or pipe. Nothing else of
// the archive is written.
util::Result<void> extract_app_executable(const std::filesystem::path& tarball,
                                          std::string_view exe_name,
                                          const std::filesystem::path& dest);
// The same from the tarball's bytes; the SHA-256 of the executable written.
util::Result<std::string> extract_app_executable_from(std::string_view tarball,
                                                      std::string_view exe_name,
                                                      const std::filesystem::path& dest);

// How this app is installed: an AppImage when the running executable `exe` lies under $APPDIR
// and $APPIMAGE names a regular file; a Debian or RPM package when that package manager's
// database owns `exe` (dpkg-query, rpm, from the system folders); else a tarball.
InstallerForm installed_form(const Host& host, const std::filesystem::path& exe);

// The installer of this app that an update from `manifest` takes (its first app_installer for
// this platform), when it can be installed here: one safe file name within the size ceiling, of
// the form this app was installed in, and with a release signature when a key is pinned.
// Nothing otherwise, so that no update is offered that could only fail.
const protocol::RemoteArtifact* installable_app_installer(
    const Host& host, const protocol::RemoteUpdateManifest& manifest, const AppUpdateSeams& seams);

// Installs the update at `installer` once its SHA-256 equals `expected_sha256` and its form is
// the form this app is installed in: packages go to "apt install -y" or "rpm -Uvh" as root
// (through pkexec, on root's own checked copy) and, when that succeeded, the app starts afresh;
// a tarball's or AppImage's executable is staged beside the running one and put in its place.
// The private folder of the copies is removed before the app starts afresh.
// Returns only when the update failed or the restart did: the app then keeps running.
util::Error apply_app_update(const Host& host, const std::filesystem::path& installer,
                             std::string_view expected_sha256, const AppUpdateSeams& seams);

} // namespace zuvo::app
