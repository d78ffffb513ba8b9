// Release versions as the update checks compare them: "v1.2.3", "1.2" (patch 0) or "1.2.x"
// (patch 0); texts that do not read as versions compare only as different or equal.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zuvo::util {

struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    friend auto operator<=>(const Semver&, const Semver&) = default;
};

// None unless major and minor are numbers (leading "v"s are skipped).
std::optional<Semver> parse_semver(std::string_view text);

// Whether `remote` is a newer version than `current`; texts that do not both parse count as
// newer whenever they differ.
bool semver_is_newer(std::string_view remote, std::string_view current);

} // namespace zuvo::util
