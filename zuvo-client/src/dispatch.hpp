// Carries out a parsed command line and turns its outcome into the exit status.
#pragma once

#include "grammar/cli.hpp"

#include <iosfwd>
#include <optional>
#include <string_view>

namespace zuvo::client {

// Whether the body of `command` is in this build; commands without one fail at dispatch.
bool command_available(const Commands &command);

// Runs the command; a failure is printed on `err` and gives status 1, success gives 0.
int dispatch(const Cli &cli, std::ostream &out, std::ostream &err);

} // namespace zuvo::client
