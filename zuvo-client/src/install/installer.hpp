// `zuvo install`: puts the daemon on this machine, writes its configuration and service unit,
// and starts it; ends with a summary for a person or one JSON line for a program.
#pragma once

#include "grammar/cli.hpp"
#include "install/system.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::client::install {

inline constexpr std::uint16_t default_port = 9178;

// Prints `text` without a line break, reads one line and returns it trimmed; end of input is an
// empty answer. With `secret` and a terminal, the answer is read without echo.
util::Result<std::string> prompt(const System& sys, std::string_view text, bool secret = false);
// The trimmed answer, or `fallback` when it is empty.
util::Result<std::string> prompt_or(const System& sys, std::string_view text,
                                    std::string_view fallback);
// "y"/"yes" and "n"/"no" in any case; anything else gives `fallback`.
util::Result<bool> prompt_bool(const System& sys, std::string_view text, bool fallback);

// A port number: an optional "+" then decimal digits, 0 to 65535. Fails with the reader's text.
util::Result<std::uint16_t> parse_port(std::string_view text);

// Runs the installer with `image` as the daemon executable (none: the build carries none).
util::Result<void> run(const commands::Install& options, const System& sys,
                       std::optional<std::string_view> image);

} // namespace zuvo::client::install
