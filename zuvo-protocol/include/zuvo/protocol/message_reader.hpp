// The generic reader of one message variant's body; included only by the area sources that
// instantiate it for their variants.
#pragma once

#include <zuvo/protocol/messages.hpp>

namespace zuvo::protocol::detail {

// A result holding a default-constructed `V`. Returned as a new value rather than declared by
// name: GCC fills a named result built from constants with the whole constant, clearing all
// 1.4 KB of the variant first.
template <class V> Result<ServerMessage> fresh_message() {
    return Result<ServerMessage>(boost::system::in_place_value, std::in_place_type<V>);
}

template <class V> Result<ServerMessage> read_message_body(const MessageBody& body) {
    const ReadContext ctx{ReadMode::server_message};
    // The variant is read in place and returned by its one name, so the record is never moved
    // on its way out.
    Result<ServerMessage> out = fresh_message<V>();
    V& v = *out->template get_if<V>();
    auto err = body.array_form ? fill_record_array(v, body.container, 1, ctx, true)
                               : fill_record_object(v, body.container, body.tag_member, ctx);
    if (err) [[unlikely]]
        out = Result<ServerMessage>{boost::system::in_place_error, std::move(*err)};
    return out;
}

} // namespace zuvo::protocol::detail
