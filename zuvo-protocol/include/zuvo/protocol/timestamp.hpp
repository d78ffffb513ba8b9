// RFC 3339 timestamps held in UTC with nanosecond precision over the years 0000 to 9999.
#pragma once

#include <zuvo/protocol/error.hpp>

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuvo::protocol {

// Seconds since 1970-01-01T00:00:00Z (negative before) and the nanoseconds within that second.
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0; // 0 to 999'999'999

    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

    static Timestamp from_sys(std::chrono::system_clock::time_point tp);
    static Timestamp now();
    // Milliseconds since the epoch (floor).
    std::int64_t to_millis() const;
};

// Reads an RFC 3339 date and time with any offset ("T", "t" or a space between date and
// time; "Z", "z" or a signed hh:mm offset). The error (kind custom) carries the bare parser text.
Result<Timestamp> parse_rfc3339(std::string_view text);

// Writes UTC with "Z" and 0, 3, 6 or 9 fraction digits, the fewest that hold the value.
std::string format_rfc3339(Timestamp ts);
void append_rfc3339(std::string& out, Timestamp ts);

} // namespace zuvo::protocol
