// A secret given on standard input, so that it never appears in the process list.
#pragma once

#include <zuvo/util/error.hpp>

#include <istream>
#include <string>
#include <string_view>

namespace zuvo::client {

// The first line of `in` without its line ending. No line at all is the error
// "no <what> on standard input".
util::Result<std::string> secret_from_input(std::istream &in, std::string_view what);

} // namespace zuvo::client
