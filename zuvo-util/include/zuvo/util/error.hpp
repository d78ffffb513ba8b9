// The shared error type: a message with a chain of causes, and the result type built on it.
#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <string>
#include <system_error>
#include <vector>

namespace zuvo::protocol {
struct ReadError;
}

namespace zuvo::util {

// An error with context lines. The outermost line is what went wrong at the highest level; each
// cause below it says why, down to the root cause (a system error, a parser's text, ...).
class Error {
public:
    // An empty message; exists because result types need a default.
    Error();
    // There is deliberately no constructor from text, so that Result<std::string> stays
    // unambiguous: use Error::msg.
    static Error msg(std::string message);
    explicit Error(const protocol::ReadError &e);

    // The error of a failed system call or library call, with its system text as message; an
    // operating-system error number follows as " (os error N)".
    static Error system(std::error_code ec);
    static Error from_errno(int err);

    // Wraps this error under a new outermost line.
    Error context(std::string outer) &&;
    Error context(std::string outer) const &;

    // The outermost line.
    const std::string &message() const { return lines_.back(); }
    // Every line, outermost first.
    std::vector<std::string> chain() const;
    // The lines below the outermost one, outermost first.
    std::vector<std::string> causes() const;
    // The lines joined by ": ", outermost first (the form update commands show).
    std::string joined() const;
    // The command-line report: "Error: ..." with a "Caused by:" section, ending in a line feed.
    std::string report() const;

    friend bool operator==(const Error &, const Error &) = default;

private:
    std::vector<std::string> lines_; // innermost first, so wrapping appends
};

// Throws std::runtime_error with the joined chain; reached only through result::value().
[[noreturn]] void throw_exception_from_error(const Error &e, const boost::source_location &loc);

template <class T> using Result = boost::system::result<T, Error>;

} // namespace zuvo::util
