// libcurl is loaded when the first HTTP client is made, not when the program starts: it and
// the two dozen libraries it depends on would cost every start of the command-line tool, and
// only the update paths fetch anything.
#pragma once

#include <optional>
#include <string>

namespace zuvo::util::http {

// Loads libcurl once; afterwards the curl_* functions forward to it. The reason when it cannot
// be loaded (the same on every call).
std::optional<std::string> load_curl();

} // namespace zuvo::util::http
