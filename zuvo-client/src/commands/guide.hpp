// The guide for an AI assistant that drives `zuvo` from a shell as a team leader.
#pragma once

#include <string_view>

namespace zuvo::client {

// The Markdown text that `zuvo guide` prints unchanged; it ends with a line break.
std::string_view guide_text();

} // namespace zuvo::client
