// Putting a verified new executable in place of the running one and continuing as it.
#pragma once

#include <zuvo/util/error.hpp>
#include <zuvo/util/test_seam.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::util::self_replace {

// Renames `staged` (an executable regular file on the same file system, made 0755 by the caller)
// over `target`, then restarts: with a service name and INVOCATION_ID present, through
// "systemctl --no-block restart <service>.service" and exit status 0; otherwise by replacing the
// process image with `target`, passing this process's arguments after the program name.
//
// Returns only when nothing was replaced: the staged file is missing or not executable, or the
// rename failed. When replacing the image fails after the rename, the process writes
// "self_replace: exec failed for <target>: <reason>" to standard error and exits with status 1.
Error replace_and_restart(const std::filesystem::path& target, const std::filesystem::path& staged,
                          const std::optional<std::string>& service);

// The folders where systemctl is looked up (never the search path): /usr/bin and /bin; tests
// put their fake's folder in their place.
ZUVO_TEST_SEAM void set_system_bin_for_tests(std::vector<std::filesystem::path> dirs);

// Replaces the process image with `target`, passing this process's arguments after the program
// name. Returns only when that failed.
Error restart(const std::filesystem::path& target);

} // namespace zuvo::util::self_replace
