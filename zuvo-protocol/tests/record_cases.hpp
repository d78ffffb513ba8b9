// Helpers for record tests: read a text as one record the way a server message's buffered
// members are read, and give back either "<ok>" or the exact error text.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <string>
#include <string_view>

namespace zuvo::protocol::testing {

template <class T>
Result<T> read_text(std::string_view text, ReadMode mode = ReadMode::server_message) {
    std::size_t consumed = 0;
    auto tree = parse_json(text, consumed);
    if (!tree)
        return tree.error();
    return read_value<T>(JsonRef{&*tree, 0}, ReadContext{mode});
}

template <class T>
std::string error_of(std::string_view text, ReadMode mode = ReadMode::server_message) {
    auto r = read_text<T>(text, mode);
    return r ? std::string("<ok>") : r.error().message;
}

// One row of a table: input text and the exact error text, or "<ok>" when it reads.
struct Case {
    const char* json;
    const char* expected;
};

} // namespace zuvo::protocol::testing
