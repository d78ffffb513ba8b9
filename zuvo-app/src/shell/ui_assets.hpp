#pragma once
// The user-interface files built from zuvo-app/frontend and embedded, compressed, at build time.

#include "shell/ui_files.hpp"

#include <span>

namespace zuvo::app::shell {

std::span<const UiAsset> embedded_ui_assets();

} // namespace zuvo::app::shell
