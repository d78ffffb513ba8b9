// UUIDs: 16 bytes, read from the four accepted text forms, written lower-case hyphenated.
#pragma once

#include <zuvo/protocol/error.hpp>

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuvo::protocol {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    bool is_nil() const;
    // 36 lower-case characters, 8-4-4-4-12.
    std::string to_string() const;
    // Appends the 36-character form to `out`.
    void append_to(std::string& out) const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Reads 32 hex digits, the hyphenated form, the braced form or the `urn:uuid:` form.
// On failure the error (kind custom) carries the bare fault description.
Result<Uuid> parse_uuid(std::string_view text);

// A random (version 4) UUID.
Uuid new_uuid_v4();

} // namespace zuvo::protocol
