// The generic reader of one message variant's body; included only by the area sources that
// instantiate it for their variants.
#pragma once

#include <zuvo/protocol/messages.hpp>

namespace zuvo::protocol::detail {

template <class V> Result<ServerMessage> read_message_body(const MessageBody& body) {
    const ReadContext ctx{ReadMode::server_message};
    // The variant is read in place and returned by its one name, so the record is never moved
    // on its way out.
    Result<ServerMessage> out{boost::system::in_place_value, std::in_place_type<V>};
    V& v = std::get<V>(*out);
    auto err = body.array_form ? fill_record_array(v, body.container, 1, ctx, true)
                               : fill_record_object(v, body.container, body.tag_member, ctx);
    if (err)
        out = Result<ServerMessage>{boost::system::in_place_error, std::move(*err)};
    return out;
}

} // namespace zuvo::protocol::detail
