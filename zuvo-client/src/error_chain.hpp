// The command-line tool's error value: an outermost message over a chain of causes.
#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zuvo::client {

// `message` is the outermost text; `causes` run from the outermost inwards, as the tool
// prints them under "Caused by:". Built from both parts, so that a result holding a text or a
// path as its value never mistakes that value for an error.
struct ChainError {
    std::string message;
    std::vector<std::string> causes;

    ChainError() = default;
    ChainError(std::string outermost, std::vector<std::string> inner)
        : message(std::move(outermost)), causes(std::move(inner)) {}

    // Puts this error under a new outer context.
    ChainError context(std::string outer) && {
        causes.insert(causes.begin(), std::move(message));
        message = std::move(outer);
        return std::move(*this);
    }

    friend bool operator==(const ChainError &, const ChainError &) = default;
};

// Throws a std::runtime_error with the outermost message; only reached through result::value().
[[noreturn]] void throw_exception_from_error(const ChainError &e,
                                             const boost::source_location &loc);

template <class T> using Expected = boost::system::result<T, ChainError>;

} // namespace zuvo::client
