// The built-in default update base address, a build setting that is empty unless a build sets it.
#pragma once

#include <string_view>

namespace zuvo::client {

// The manifest base URL that updates fall back to; empty when the build names none.
std::string_view default_update_base();

} // namespace zuvo::client
