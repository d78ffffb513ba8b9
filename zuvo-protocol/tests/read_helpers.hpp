// Reading helpers shared by the record tests: a text read as one value the way a server
// message's fields are read, and the outcome as "<ok>" or the exact error text.
#pragma once

#include "record_cases.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/value_writer.hpp>
#include <zuvo/protocol/wire.hpp>

#include <boost/json/serialize.hpp>

#include <string>
#include <string_view>

namespace zuvo::protocol::testing {

inline std::string message_outcome(std::string_view text) {
    auto r = from_str<ServerMessage>(text);
    return r ? std::string("<ok>") : r.error().message;
}

// The compact text of a user-interface value (keys in byte order).
template <class T> std::string ui_text(const T& v) {
    return boost::json::serialize(to_json_value(v));
}

// One named case of a table: input text and "<ok>" or the exact error text.
struct NamedCase {
    const char* name;
    std::string text;
    std::string expected;
};

inline constexpr std::string_view sid = "0b7c4a8e-2f0e-4c39-9a55-3f1c8f6b1d2e";
inline constexpr std::string_view sid2 = "5d3f9a10-7c2b-4e8d-b1a6-0f9e8d7c6b5a";

// Replaces "@S" and "@T" with the two sample session identifiers.
inline std::string ids(std::string text) {
    for (auto [mark, id] : {std::pair{std::string_view("@S"), sid}, {"@T", sid2}})
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.replace(at, mark.size(), id);
    return text;
}

} // namespace zuvo::protocol::testing
