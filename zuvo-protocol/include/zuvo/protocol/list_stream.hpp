// Reading the records of a long list message one at a time, so that a caller that handles each
// record and lets it go never holds the whole list: the message's tree and its records would
// take several times the message's size.
#pragma once

#include <zuvo/protocol/messages.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::protocol {

namespace detail {

// Where the value of one top-level key of an object message lies, and its array's elements.
struct ListScan {
    std::size_t list_begin = 0; // the '[' of the list
    std::size_t list_end = 0;   // one past its ']'
    std::vector<std::pair<std::uint32_t, std::uint32_t>> elements; // begin, end of each
};

// Finds `key`'s array in a text that looks like one JSON object whose key `key` appears once,
// unescaped. False for anything else, a text the full reader must judge included: the scan
// checks only the structure around the elements, which are read on their own.
bool scan_list(std::string_view text, std::string_view key, ListScan& out);

// The text with the list replaced by an empty one: the rest of the message, read as usual.
std::string without_list(std::string_view text, const ListScan& scan);

} // namespace detail

// Reads the message `text` as a `Message` whose list member `key` holds records `T`, handing
// each record to `each` in order. Returns false, having handed records or not, when the message
// is not one that reads that way and to the end: another variant, the array form, an error
// anywhere. The caller then drops what it was handed and reads the message whole
// (`from_str<ServerMessage>`), which decides and gives the exact error. When it returns true,
// the whole read would have given the same records.
template <class Message, class T, class Each>
bool read_list_each(std::string_view text, std::string_view key, Each&& each) {
    detail::ListScan scan;
    if (!detail::scan_list(text, key, scan))
        return false;
    auto rest = from_str<ServerMessage>(detail::without_list(text, scan));
    if (!rest || !holds_alternative<Message>(*rest))
        return false;
    JsonTree tree;
    TreeParser parser;
    const ReadContext ctx{ReadMode::server_message};
    for (auto [begin, end] : scan.elements) {
        std::size_t consumed = 0;
        const std::string_view element = text.substr(begin, end - begin);
        if (parser.parse(tree, element, consumed) || consumed != element.size())
            return false;
        auto record = Codec<T>::read(JsonRef{&tree, 0}, ctx);
        if (!record)
            return false;
        each(std::move(*record));
    }
    return true;
}

} // namespace zuvo::protocol
