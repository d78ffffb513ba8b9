/*
 * Reads dotted version texts into three numbers and decides whether a remote version counts as
 * newer than the current one. Major and minor must parse, while a missing or unreadable patch
 * becomes 0. When either text is no version at all, the comparison falls back to plain inequality.
 */
#include <zuvo/util/version.hpp>

#include <charconv>

namespace zuvo::util {

namespace {

// One or more decimal digits after at most one "+", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    // from_chars takes no "+" itself, so "+5" reads as 5 while "++5" fails.
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Overflow sets ec; trailing text such as the "x" in "1x" leaves end short.
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Semver> parse_semver(std::string_view text) {
    while (text.starts_with('v'))
        text.remove_prefix(1);
    const auto dot1 = text.find('.');
    if (dot1 == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(dot1 + 1);
    const auto dot2 = rest.find('.');
    auto major = parse_number(text.substr(0, dot1));
    auto minor = parse_number(rest.substr(0, dot2));
    if (!major || !minor)
        return std::nullopt;
    std::uint64_t patch = 0;
    // In "1.2.3-rc1" the patch part "3-rc1" does not parse, so the result is 1.2.0.
    if (dot2 != std::string_view::npos)
        patch = parse_number(rest.substr(dot2 + 1)).value_or(0);
    return Semver{*major, *minor, patch};
}

bool semver_is_newer(std::string_view remote, std::string_view current) {
    auto r = parse_semver(remote);
    auto c = parse_semver(current);
    if (r && c)
        return *r > *c;
    return remote != current;
}

} // namespace zuvo::util
