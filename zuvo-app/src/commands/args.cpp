// The texts of the arguments that cannot be read.
#include "commands/args.hpp"

#include <fmt/format.h>

namespace zuvo::app::commands {

// The outer frame of each argument error; the two functions below supply possible values for its
// reason.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Command and key appear again in the reason, so the full text names both twice.
std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

// Optional arguments get this too, since read_arg tests for the object before the key.
std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                       "payload",
                       command, key);
}

} // namespace zuvo::app::commands
