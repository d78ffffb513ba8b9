/*
 * Supplies the compiled-in build date and a platform name chosen by first match, so an AppImage on
 * a dpkg system still reports "linux-x64".
 */
#include "local/app_info.hpp"

#include "build_date.hpp"

namespace zuvo::app {

std::string_view app_build_date() {
    return ZUVO_APP_BUILD_DATE;
}

std::string app_platform(const Host& host) {
    if (host.env("APPIMAGE"))
        return "linux-x64";
    if (host.path_exists("/usr/bin/dpkg"))
        return "linux-x64-deb";
    if (host.path_exists("/usr/bin/rpm"))
        return "linux-x64-rpm";
    return "linux-x64-tar";
}

} // namespace zuvo::app
