/*
 * Checks reading RFC 3339 text into a Timestamp, writing it back, and conversions from the system
 * clock and to milliseconds. A Timestamp is whole seconds since 1970 in UTC plus nanoseconds that
 * count forward from that second, also before 1970. The tables take their instants from the three
 * shared constants: one ordinary moment and the two ends of the supported years 0000 to 9999.
 * Parsing and formatting are first checked apart against fixed texts, then together in a round
 * trip.
 */
#include <zuvo/protocol/timestamp.hpp>

#include <gtest/gtest.h>

#include <string>

using zuvo::protocol::format_rfc3339;
using zuvo::protocol::parse_rfc3339;
using zuvo::protocol::ReadErrorKind;
using zuvo::protocol::Timestamp;

namespace timestamp_test {

// 2024-03-05T06:07:08Z
constexpr std::int64_t t0 = 1709618828;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z
constexpr std::int64_t first_second = -62167219200;
// The last whole second; the last valid instant adds 999'999'999 nanoseconds to it.
constexpr std::int64_t last_second = 253402300799;

} // namespace
using namespace timestamp_test;

// Local times are brought to UTC by subtracting the offset: 08:37:08+02:30 and 23:07:08-07:00 on
// the day before both give 06:07:08, thus t0.
TEST(ParseRfc3339, AcceptsVariationsAndConvertsToUtc) {
    struct Case {
        const char *name;
        const char *text;
        Timestamp expected;
    };
    // A second of 60 has no number of its own and is held at the last nanosecond of second 59,
    // whatever its fraction: 23:59:60 and 60.25 both give 1483228799 and 999'999'999. Digits past
    // the ninth are cut, not rounded, since rounding .9999999999999 would carry into the next
    // second. A quarter second before 1970 is -1 second plus 750'000'000 nanoseconds.
    const Case cases[] = {
        {"epoch", "1970-01-01T00:00:00Z", {0, 0}},
        {"plain", "2024-03-05T06:07:08Z", {t0, 0}},
        {"lower-case t and z", "2024-03-05t06:07:08z", {t0, 0}},
        {"space separator", "2024-03-05 06:07:08Z", {t0, 0}},
        {"positive offset", "2024-03-05T08:37:08+02:30", {t0, 0}},
        {"negative offset crosses the day", "2024-03-04T23:07:08-07:00", {t0, 0}},
        {"minus zero is UTC", "2024-03-05T06:07:08-00:00", {t0, 0}},
        {"one fraction digit", "2024-03-05T06:07:08.5Z", {t0, 500'000'000}},
        {"nine fraction digits", "2024-03-05T06:07:08.123456789Z", {t0, 123'456'789}},
        {"digits past nine truncated", "2024-03-05T06:07:08.9999999999999Z", {t0, 999'999'999}},
        {"leap second", "2016-12-31T23:59:60Z", {1483228799, 999'999'999}},
        {"leap second with offset", "2017-01-01T00:59:60.25+01:00", {1483228799, 999'999'999}},
        {"leap day", "2024-02-29T00:00:00Z", {1709164800, 0}},
        {"year 0000", "0000-01-01T00:00:00Z", {first_second, 0}},
        {"before 1970 with fraction", "1969-12-31T23:59:59.75Z", {-1, 750'000'000}},
        {"last instant", "9999-12-31T23:59:59.999999999Z", {last_second, 999'999'999}},
        {"offset keeps 9999 in range", "9999-12-31T23:59:59-00:00", {last_second, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_rfc3339(c.text);
        // A fatal check, because reading *r from a failed result is undefined; it also ends the
        // test, so the rows after a refused one are not run.
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(*r, c.expected);
    }
}

// The expected texts depend on the order of the checks. Fields are read from left to right and
// their plain ranges checked on the way, so month 13 is reported before the junk behind it.
// Trailing text comes next, before the days of the month are checked: February 30 followed by junk
// gives the trailing error. The range of the UTC result can be judged only after the offset is
// applied.
TEST(ParseRfc3339, RefusesWithTheFirstFaultsText) {
    constexpr const char *eof = "premature end of input";
    constexpr const char *chars = "input contains invalid characters";
    constexpr const char *range = "input is out of range";
    constexpr const char *trailing = "trailing input";
    struct Case {
        const char *name;
        const char *text;
        const char *expected;
    };
    // Text that merely stops gives the end-of-input error, while a wrong character in a place
    // gives the invalid-character one: +01 is cut short, but +0100 has a digit where the colon
    // belongs. The last two rows are valid local times that leave the range in UTC, as 00:30+01:00
    // in year 0000 falls on the day before.
    const Case cases[] = {
        {"empty", "", eof},
        {"date only", "2024-03-05", eof},
        {"no offset", "2024-01-01T00:00:00", eof},
        {"offset without minutes", "2024-01-01T00:00:00+01", eof},
        {"dot at the end", "2024-01-01T00:00:00.", eof},
        {"offset without colon", "2024-01-01T00:00:00+0100", chars},
        {"dot without digit", "2024-01-01T00:00:00.Z", chars},
        {"UTC suffix", "2024-01-01T00:00:00UTC", chars},
        {"one-digit month", "2024-1-01T00:00:00Z", chars},
        {"no seconds", "2024-01-01T00:00Z", chars},
        {"signed year", "+2024-01-01T00:00:00Z", chars},
        {"five-digit year", "10000-01-01T00:00:00Z", chars},
        {"negative year", "-0001-01-01T00:00:00Z", chars},
        {"leading blank", " 2024-01-01T00:00:00Z", chars},
        {"bad separator", "2024-01-01X00:00:00Z", chars},
        {"month 13", "2024-13-01T00:00:00Z", range},
        {"month 00", "2024-00-01T00:00:00Z", range},
        {"day 32", "2024-01-32T00:00:00Z", range},
        {"range checked before later faults", "2024-13-01Tjunk", range},
        {"hour 24", "2024-01-01T24:00:00Z", range},
        {"minute 60", "2024-01-01T00:60:00Z", range},
        {"second 61", "2024-01-01T00:00:61Z", range},
        {"offset hour 24", "2024-01-01T00:00:00+24:00", range},
        {"offset minute 60", "2024-01-01T00:00:00+01:60", range},
        {"February 30", "2024-02-30T00:00:00Z", range},
        {"February 29 outside leap year", "2023-02-29T00:00:00Z", range},
        {"April 31", "2023-04-31T00:00:00Z", range},
        {"trailing blank", "2024-01-01T00:00:00Z ", trailing},
        {"trailing text before calendar check", "2024-02-30T00:00:00Zjunk", trailing},
        {"before year 0000 in UTC", "0000-01-01T00:30:00+01:00", range},
        {"after year 9999 in UTC", "9999-12-31T23:30:00-01:00", range},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_rfc3339(c.text);
        // Must stop the test when a text is accepted, since error() may be called only on a failed
        // result.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ReadErrorKind::custom);
        EXPECT_EQ(r.error().message, c.expected);
    }
}

// The fraction is written in groups of three digits, using the fewest groups that lose nothing:
// 1'500'000 nanoseconds become .001500 with six digits, and a zero fraction leaves out the dot.
TEST(FormatRfc3339, WritesUtcWithTheFewestExactFractionDigits) {
    struct Case {
        const char *name;
        Timestamp ts;
        const char *expected;
    };
    // Values outside the years 0000 to 9999 are clamped with their nanoseconds: a day past the end
    // becomes the last nanosecond, and the 5 nanoseconds before the start are dropped. Such values
    // therefore do not survive a round trip.
    const Case cases[] = {
        {"no fraction", {t0, 0}, "2024-03-05T06:07:08Z"},
        {"milliseconds", {t0, 5'000'000}, "2024-03-05T06:07:08.005Z"},
        {"microseconds", {t0, 1'500'000}, "2024-03-05T06:07:08.001500Z"},
        {"nanoseconds", {t0, 1'500}, "2024-03-05T06:07:08.000001500Z"},
        {"all nine", {t0, 999'999'999}, "2024-03-05T06:07:08.999999999Z"},
        {"before the epoch", {-1, 250'000'000}, "1969-12-31T23:59:59.250Z"},
        {"year 0000", {first_second, 0}, "0000-01-01T00:00:00Z"},
        {"last second", {last_second, 0}, "9999-12-31T23:59:59Z"},
        {"beyond range is written as its end",
         {last_second + 86400, 0},
         "9999-12-31T23:59:59.999999999Z"},
        {"before range is written as its start", {first_second - 1, 5}, "0000-01-01T00:00:00Z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_rfc3339(c.ts), c.expected);
    }
}

TEST(Rfc3339RoundTrip, ParseOfFormatGivesTheValueBack) {
    // Between them the values use fractions of zero, three, six and nine digits, on both sides of
    // 1970 and at both ends of the range. In the 300-year value the LL factor widens the product
    // before it outgrows 32 bits.
    const Timestamp values[] = {
        {0, 0},
        {t0, 123'000'000},
        {-1, 999'999'999},
        {-86400 * 365 * 300LL, 1},
        {first_second, 0},
        {last_second, 999'999'999},
        {951782400, 42'000}, // 2000-02-29
    };
    for (const auto &ts : values) {
        const std::string text = format_rfc3339(ts);
        SCOPED_TRACE(text);
        auto back = parse_rfc3339(text);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, ts);
    }
}

TEST(Timestamp, SystemClockAndMillis) {
    using namespace std::chrono;
    // The cast lets this compile where the clock's tick is coarser than a nanosecond. The exact
    // nanoseconds expected below need a clock that ticks in nanoseconds, as the one in libstdc++
    // does.
    const auto tp = system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(t0) + nanoseconds(123'456'789)));
    EXPECT_EQ(Timestamp::from_sys(tp), (Timestamp{t0, 123'456'789}));
    // Minus 1.5 seconds must be floored to -2 seconds plus half a second. Truncating toward zero
    // would give -1 and a negative remainder, which nanos does not hold.
    const auto before = system_clock::time_point(
        duration_cast<system_clock::duration>(nanoseconds(-1'500'000'000)));
    EXPECT_EQ(Timestamp::from_sys(before), (Timestamp{-2, 500'000'000}));

    // The 456'789 nanoseconds below a millisecond are dropped.
    EXPECT_EQ((Timestamp{t0, 123'456'789}).to_millis(), t0 * 1000 + 123);
    EXPECT_EQ((Timestamp{-1, 999'500'000}).to_millis(), -1); // -0.5 ms floors to -1
    // The parts are added: -2000 plus 500 milliseconds.
    EXPECT_EQ((Timestamp{-2, 500'000'000}).to_millis(), -1500);
    EXPECT_EQ((Timestamp{INT64_MAX, 0}).to_millis(), INT64_MAX); // saturates

    // The current time has no fixed value, so only the nanosecond range and a lower bound are
    // checked; the bound assumes that the machine's clock is set later than t0.
    const Timestamp now = Timestamp::now();
    EXPECT_LT(now.nanos, 1'000'000'000u);
    EXPECT_GT(now.seconds, t0);
}
