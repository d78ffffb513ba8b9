// Installing a downloaded update of this app: a Debian or RPM package through the package
// manager as root, the app's own executable taken from a tarball, or an AppImage. Nothing is
// run or replaced before the installer's SHA-256 is checked again; an installer's exit status
// is waited for, and every failure is answered while the app keeps running.
#pragma once

#include "local/host.hpp"

#include <zuvo/util/error.hpp>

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
void set_app_update_seams_for_tests(AppUpdateSeams seams);

// "<exe without extension>.new": where a new executable is staged beside the running one.
std::filesystem::path staged_executable(const std::filesystem::path& exe);

// Takes the app's own executable, "usr/bin/<exe_name>", out of the gzip-compressed tarball
// into `dest`, after checking every member: no absolute path, no ".." component, no link
// pointing out of the tree, no set-user or set-group id, no device or pipe. Nothing else of
// the archive is written.
util::Result<void> extract_app_executable(const std::filesystem::path& tarball,
                                          std::string_view exe_name,
                                          const std::filesystem::path& dest);

// Installs the update at `installer` once its SHA-256 equals `expected_sha256`: packages go to
// "pkexec apt install -y" or "pkexec rpm -Uvh" and, when that succeeded, the app starts afresh;
// a tarball's or AppImage's executable is staged beside the running one and put in its place.
// Returns only when the update failed or the restart did: the app then keeps running.
util::Error apply_app_update(const Host& host, const std::filesystem::path& installer,
                             std::string_view expected_sha256, const AppUpdateSeams& seams);

} // namespace zuvo::app
