// The daemon image of a build that carries none. A program built with an image links an image
// object (zuvo-client/image/) whose definition takes the place of this weak one, so any program
// that links the tool's library builds whether or not it carries an image.
#include "install/image.hpp"

namespace zuvo::client::install {

__attribute__((weak)) std::optional<std::string_view> daemon_image() { return std::nullopt; }

} // namespace zuvo::client::install
