// The two accepted prefixes of the system's own environment settings, KEPMAR_ and ZUVO_.
#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace zuvo::util::env_compat {

inline constexpr std::string_view first_prefix = "KEPMAR_";
inline constexpr std::string_view second_prefix = "ZUVO_";

// Why a lookup gave no text.
struct VarError {
    enum class Kind {
        not_present, // neither name is set
        not_unicode, // the consulted name holds bytes that are not UTF-8 (kept in `raw`)
    };
    Kind kind = Kind::not_present;
    std::string raw;

    friend bool operator==(const VarError &, const VarError &) = default;
};

[[noreturn]] void throw_exception_from_error(const VarError &e, const boost::source_location &loc);

// Reads one setting by suffix: KEPMAR_<suffix> when that name is set (even to the empty text),
// otherwise ZUVO_<suffix>. Reads the live environment and changes nothing.
boost::system::result<std::string, VarError> var(std::string_view suffix);

// Makes both prefixed names of every suffix set under either prefix hold the same value, the
// KEPMAR_ one winning. Variables whose name or value is not UTF-8 are skipped. Call it first
// thing in main(), before any other thread exists: it writes the process environment.
void prepare_process_env();

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_utf8(std::string_view text);

} // namespace zuvo::util::env_compat
