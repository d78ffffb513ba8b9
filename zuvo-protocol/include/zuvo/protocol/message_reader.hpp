// The generic reader of one message variant's body; included only by the area sources that
// instantiate it for their variants.
#pragma once

#include <zuvo/protocol/messages.hpp>

namespace zuvo::protocol::detail {

template <class V> Result<ServerMessage> read_message_body(const MessageBody& body) {
    const ReadContext ctx{ReadMode::server_message};
    auto r = body.array_form ? read_record_array<V>(body.container, 1, ctx, true)
                             : read_record_object<V>(body.container, body.tag_member, ctx);
    if (!r)
        return r.error();
    return ServerMessage{std::in_place_type<V>, std::move(*r)};
}

} // namespace zuvo::protocol::detail
