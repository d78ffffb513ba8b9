/*
 * Splits a typed address into host and port: split_host_port cuts at the last colon, or after the
 * closing bracket, and parse_port reads the number, with nullopt for text they cannot accept.
 */
#include <zuvo/ws/address.hpp>

namespace zuvo::ws {

std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Testing after each digit keeps v at most 65535 * 10 + 9 = 655359, so the 32-bit sum
        // cannot wrap however long the input is.
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text,
                                                                     std::uint16_t default_port) {
    if (text.empty())
        return std::nullopt;
    if (text.front() == '[') {
        const auto pos = text.rfind("]:");
        if (pos != std::string_view::npos) {
            auto port = parse_port(text.substr(pos + 2));
            if (!port)
                return std::nullopt;
            // The match starts at the bracket, so it is put back: "[::1]:80" gives "[::1]" and 80.
            return std::pair{std::string(text.substr(0, pos)) + "]", *port};
        }
        if (text.back() == ']')
            return std::pair{std::string(text), default_port};
        return std::nullopt;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::pair{std::string(text), default_port};
    auto port = parse_port(text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    return std::pair{std::string(text.substr(0, colon)), *port};
}

} // namespace zuvo::ws
