// The host and port of a daemon address text, as both programs split it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zuvo::ws {

// A port: decimal digits with an optional "+", at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view s);

// Splits "host:port", "[v6]:port", "[v6]" or "host" (the default port then); an unbracketed
// IPv6 text splits at its last colon. The port is decimal with an optional "+" and must fit in
// 16 bits. None for an empty text or a bad port. The text is taken as it stands (no trimming).
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text,
                                                                     std::uint16_t default_port);

} // namespace zuvo::ws
