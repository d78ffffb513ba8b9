// The page's command declarations, made from the command table: a TypeScript module that maps
// every command name to the arguments it reads, with the named types those use.
#pragma once

#include <string>

namespace zuvo::app::commands {

// The whole text of the page's `bridge/commands.ts`.
std::string commands_typescript();

} // namespace zuvo::app::commands
