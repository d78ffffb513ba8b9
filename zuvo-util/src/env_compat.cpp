// Lookup and start-up mirroring of the prefixed environment settings.
#include <zuvo/util/env_compat.hpp>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

extern char **environ;

namespace zuvo::util::env_compat {

// Boost.System finds this overload by argument-dependent lookup and calls it when value() is used
// on a result that holds a VarError.
void throw_exception_from_error(const VarError &e, const boost::source_location &) {
    throw std::runtime_error(e.kind == VarError::Kind::not_present
                                 ? "environment variable not found"
                                 : "environment variable was not valid unicode");
}

// Walks the text one sequence at a time: the lead byte fixes the length and the range of the
// second byte, and later bytes must lie in 0x80 to 0xBF. For example E0 80 80 fails because 0x80
// is below the raised minimum 0xA0. Empty text passes.
bool is_utf8(std::string_view text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F; // nothing past U+10FFFF
        } else {
            // Lands here for a stray continuation byte (0x80 to 0xBF), for 0xC0 and 0xC1, which
            // could only start overlong forms, and for 0xF5 upwards.
            return false;
        }
        // The length test must come first, as it keeps s[i + 1] from being read past the end of a
        // truncated sequence.
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        i += len;
    }
    return true;
}

namespace {

// A name holding '=' or NUL cannot be looked up faithfully; it counts as not set.
bool usable_name(std::string_view name) {
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
    return name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos;
}

const char *lookup(const std::string &name) {
    return usable_name(name) ? std::getenv(name.c_str()) : nullptr;
}

// A value that is not UTF-8 travels inside the error with its bytes unchanged, so the caller can
// still see it.
boost::system::result<std::string, VarError> read(const char *raw) {
    if (raw == nullptr)
        return VarError{VarError::Kind::not_present, {}};
    std::string value(raw);
    if (!is_utf8(value))
        return VarError{VarError::Kind::not_unicode, std::move(value)};
    return value;
}

} // namespace

boost::system::result<std::string, VarError> var(std::string_view suffix) {
    // A variable set under the first prefix decides the outcome even when it is empty or not
    // UTF-8; the second prefix is tried only when the first name is not set.
    if (const char *first = lookup(std::string(first_prefix) + std::string(suffix)))
        return read(first);
    return read(lookup(std::string(second_prefix) + std::string(suffix)));
}

// Run this before other threads start, because setenv may move the environment while another
// thread reads it. A value that is not UTF-8 stays out of the snapshot, so here, unlike in var, a
// valid value under the other prefix replaces it.
void prepare_process_env() {
    // 1. Snapshot of the UTF-8 variables, ordered by name.
    std::map<std::string, std::string> snapshot;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos)
            continue;
        auto name = entry.substr(0, eq);
        auto value = entry.substr(eq + 1);
        // Copies are stored because environ and its strings may change once setenv runs. For a
        // repeated name, emplace keeps the first entry.
        if (is_utf8(name) && is_utf8(value))
            snapshot.emplace(std::string(name), std::string(value));
    }

    // 2. Every suffix that occurs under either prefix.
    std::set<std::string> suffixes;
    for (const auto &[name, value] : snapshot) {
        std::string_view n(name);
        if (n.starts_with(first_prefix))
            suffixes.emplace(n.substr(first_prefix.size()));
        else if (n.starts_with(second_prefix))
            suffixes.emplace(n.substr(second_prefix.size()));
    }

    // 3. Both names of each suffix get the chosen value, KEPMAR_ first.
    for (const auto &suffix : suffixes) {
        const std::string first = std::string(first_prefix) + suffix;
        const std::string second = std::string(second_prefix) + suffix;
        std::string chosen;
        if (auto it = snapshot.find(first); it != snapshot.end())
            chosen = it->second;
        else if (auto it2 = snapshot.find(second); it2 != snapshot.end())
            chosen = it2->second;
        else
            continue;
        snapshot[first] = chosen;
        snapshot[second] = chosen;
    }

    // 4. Write back every prefixed entry, in name order.
    for (const auto &[name, value] : snapshot) {
        std::string_view n(name);
        // The last argument 1 makes setenv overwrite; without it a second name that is already set
        // would keep its old, differing value.
        if ((n.starts_with(first_prefix) || n.starts_with(second_prefix)) && usable_name(n))
            ::setenv(name.c_str(), value.c_str(), 1);
    }
}

} // namespace zuvo::util::env_compat
