// The daemon executable carried inside this build of `zuvo`, written out by `zuvo install`.
#pragma once

#include <optional>
#include <string_view>

namespace zuvo::client::install {

// The complete image, or none when the build was configured without one. Defined by the image
// object that each program links (see zuvo-client/image/).
std::optional<std::string_view> daemon_image();

} // namespace zuvo::client::install
