// The error of the protocol library (reading, and the one refusal of the request writer) and
// the result type every reader returns.
#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <string>

namespace zuvo::protocol {

enum class ReadErrorKind {
    eof,                 // the text ended inside a value
    syntax,              // malformed JSON
    missing_field,       // a required key is absent
    duplicate_field,     // a declared key is given twice
    invalid_type,        // the JSON kind does not fit the field
    invalid_value,       // the kind fits but the value is out of range
    invalid_length,      // an array form has too few or too many elements
    unknown_variant,     // an enumeration or union tag names no variant
    recursion_limit,     // more than 127 nested levels
    trailing_characters, // non-whitespace after the value
    custom,              // a value codec's own description (UUID, base64, timestamp)
    invalid_utf8,        // writing: a text of a request is not valid UTF-8
};

// One reading failure. `message` is the exact text callers print or log.
struct ReadError {
    ReadErrorKind kind = ReadErrorKind::custom;
    std::string message;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Throws a std::runtime_error with the message; only reached through result::value().
[[noreturn]] void throw_exception_from_error(const ReadError& e, const boost::source_location& loc);

template <class T> using Result = boost::system::result<T, ReadError>;

inline ReadError make_error(ReadErrorKind kind, std::string message) {
    return ReadError{kind, std::move(message)};
}

} // namespace zuvo::protocol
