// Authentication tokens for a new daemon.
#pragma once

#include <string>

namespace zuvo::util {

// 32 bytes from OpenSSL's secure random generator as 64 lower-case hexadecimal characters.
// Throws std::runtime_error when the generator fails (no weak token is ever returned).
std::string generate_token();

} // namespace zuvo::util
