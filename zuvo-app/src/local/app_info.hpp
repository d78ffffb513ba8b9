// Facts about this application that the user interface asks for: version, build date,
// update artifact kind and platform.
#pragma once

#include "local/host.hpp"

#include <string>
#include <string_view>

namespace zuvo::app {

inline constexpr std::string_view app_version = "1.14.2";
// The wire name of this application's own installer artifact.
inline constexpr std::string_view app_artifact_kind = "app_installer";

// The build date, fixed when the program is built: "YYYY-MM-DDTHH:MM:SSZ" (UTC).
std::string_view app_build_date();

// "linux-x64" under an AppImage (APPIMAGE set); else by the package tool present:
// "linux-x64-deb" (/usr/bin/dpkg), "linux-x64-rpm" (/usr/bin/rpm), else "linux-x64-tar".
std::string app_platform(const Host& host);

} // namespace zuvo::app
