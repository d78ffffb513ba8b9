// Our own RFC 3339 reader and writer: exact rules and fault texts are fixed; no library gives them.
#include <zuvo/protocol/timestamp.hpp>

#include <limits>

namespace zuvo::protocol {
namespace {

constexpr const char *premature_end = "premature end of input";
constexpr const char *invalid_characters = "input contains invalid characters";
constexpr const char *out_of_range = "input is out of range";
constexpr const char *trailing_input = "trailing input";

constexpr std::int64_t seconds_per_day = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year an int64 holds here).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : lengths[m - 1];
}

// The supported range in UTC: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z.
constexpr std::int64_t min_seconds = days_from_civil(0, 1, 1) * seconds_per_day;
constexpr std::int64_t max_seconds = days_from_civil(9999, 12, 31) * seconds_per_day + 86399;
constexpr std::uint32_t max_nanos = 999'999'999;

// Left-to-right scanner; the first fault met decides the text.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip() { ++pos_; }

    // Reads exactly `n` digits; sets the fault when the text ends or a non-digit stands there.
    bool digits(int n, unsigned &value) {
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (at_end())
                return fail(premature_end);
            const char c = peek();
            if (c < '0' || c > '9')
                return fail(invalid_characters);
            value = value * 10 + static_cast<unsigned>(c - '0');
            skip();
        }
        return true;
    }

    // Reads `n` digits and checks them against [lo, hi] at once.
    bool field(int n, unsigned lo, unsigned hi, unsigned &value) {
        if (!digits(n, value))
            return false;
        return value >= lo && value <= hi ? true : fail(out_of_range);
    }

    // Reads one character that must be among `allowed`.
    bool one_of(std::string_view allowed, char &got) {
        if (at_end())
            return fail(premature_end);
        got = peek();
        if (allowed.find(got) == std::string_view::npos)
            return fail(invalid_characters);
        skip();
        return true;
    }
    bool expect(char c) {
        char got;
        return one_of(std::string_view(&c, 1), got);
    }

    bool fail(const char *message) {
        error_ = message;
        return false;
    }
    const char *error() const { return error_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    const char *error_ = nullptr;
};

ReadError fault(const char *message) {
    return make_error(ReadErrorKind::custom, message);
}

void put2(char *p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

} // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) {
    Scanner s(text);
    unsigned year, month, day, hour, minute, second;
    char sep;
    bool ok = s.digits(4, year) && s.expect('-') && s.field(2, 1, 12, month) && s.expect('-') &&
              s.field(2, 1, 31, day) && s.one_of("Tt ", sep) && s.field(2, 0, 23, hour) &&
              s.expect(':') && s.field(2, 0, 59, minute) && s.expect(':') &&
              s.field(2, 0, 60, second);
    if (!ok)
        return fault(s.error());

    std::uint32_t nanos = 0;
    if (!s.at_end() && s.peek() == '.') {
        s.skip();
        unsigned digit;
        if (!s.digits(1, digit))
            return fault(s.error());
        // Nanosecond precision: digits past the ninth are read and dropped (truncation).
        int count = 1;
        nanos = digit;
        while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
            if (count < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(s.peek() - '0');
                ++count;
            }
            s.skip();
        }
        for (; count < 9; ++count)
            nanos *= 10;
    }

    std::int64_t offset_seconds = 0;
    char sign;
    if (!s.one_of("Zz+-", sign))
        return fault(s.error());
    if (sign == '+' || sign == '-') {
        unsigned off_hour, off_minute;
        if (!(s.field(2, 0, 23, off_hour) && s.expect(':') && s.field(2, 0, 59, off_minute)))
            return fault(s.error());
        offset_seconds = std::int64_t{off_hour} * 3600 + std::int64_t{off_minute} * 60;
        if (sign == '-')
            offset_seconds = -offset_seconds;
    }
    if (!s.at_end())
        return fault(trailing_input);

    if (day > days_in_month(year, month))
        return fault(out_of_range);

    // No leap seconds in our time scale: second 60 is held as the last instant of second 59,
    // which keeps the order of readings.
    if (second == 60) {
        second = 59;
        nanos = max_nanos;
    }

    const std::int64_t local = days_from_civil(year, month, day) * seconds_per_day +
                               std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    const std::int64_t utc = local - offset_seconds;
    if (utc < min_seconds || utc > max_seconds)
        return fault(out_of_range);
    return Timestamp{utc, nanos};
}

void append_rfc3339(std::string &out, Timestamp ts) {
    // Values outside the supported range are written as its nearest end, so the text is always
    // one that the reader accepts.
    std::uint32_t nanos = ts.nanos > max_nanos ? max_nanos : ts.nanos;
    std::int64_t seconds = ts.seconds;
    if (seconds < min_seconds) {
        seconds = min_seconds;
        nanos = 0;
    } else if (seconds > max_seconds) {
        seconds = max_seconds;
        nanos = max_nanos;
    }

    // Floor division: the time of day is never negative.
    std::int64_t days = seconds / seconds_per_day;
    std::int64_t secs_of_day = seconds % seconds_per_day;
    if (secs_of_day < 0) {
        secs_of_day += seconds_per_day;
        --days;
    }
    const Civil date = civil_from_days(days);
    const auto sod = static_cast<unsigned>(secs_of_day);

    char buf[32];
    const auto year = static_cast<unsigned>(date.year);
    put2(buf, year / 100);
    put2(buf + 2, year % 100);
    buf[4] = '-';
    put2(buf + 5, date.month);
    buf[7] = '-';
    put2(buf + 8, date.day);
    buf[10] = 'T';
    put2(buf + 11, sod / 3600);
    buf[13] = ':';
    put2(buf + 14, sod / 60 % 60);
    buf[16] = ':';
    put2(buf + 17, sod % 60);
    std::size_t len = 19;

    // The fewest of 0, 3, 6 or 9 fraction digits that hold the value exactly.
    int digits = nanos == 0 ? 0 : nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
    if (digits > 0) {
        buf[len++] = '.';
        std::uint32_t divisor = 100'000'000;
        for (int i = 0; i < digits; ++i, divisor /= 10)
            buf[len++] = static_cast<char>('0' + nanos / divisor % 10);
    }
    buf[len++] = 'Z';
    out.append(buf, len);
}

std::string format_rfc3339(Timestamp ts) {
    std::string out;
    append_rfc3339(out, ts);
    return out;
}

Timestamp Timestamp::from_sys(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    if (rem < 0) {
        rem += 1'000'000'000;
        --secs;
    }
    return Timestamp{secs, static_cast<std::uint32_t>(rem)};
}

Timestamp Timestamp::now() {
    return from_sys(std::chrono::system_clock::now());
}

std::int64_t Timestamp::to_millis() const {
    // `nanos` is the non-negative part within the second, so adding it floors negative values.
    const std::int64_t extra = static_cast<std::int64_t>(nanos / 1'000'000);
    std::int64_t ms;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, extra, &ms))
        return seconds < 0 ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
    return ms;
}

} // namespace zuvo::protocol
