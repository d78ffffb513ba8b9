/*
 * Takes a single line from a stream as a secret, telling a read error apart from input that ends
 * before any line.
 */
#include "secret_input.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace zuvo::client {

util::Result<std::string> secret_from_input(std::istream &in, std::string_view what) {
    std::string line;
    // Cleared so that a stale errno is not reported for a broken stream.
    errno = 0;
    if (!std::getline(in, line)) {
        if (in.bad())
            return util::Error::from_errno(errno != 0 ? errno : EIO);
        if (line.empty())
            return util::Error::msg(fmt::format("no {} on standard input", what));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace zuvo::client
