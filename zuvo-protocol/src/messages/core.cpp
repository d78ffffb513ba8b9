// Readers of the envelope's own variants: the unit notice and the catch-all.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

template Result<ServerMessage> read_message_body<msg::NotesChanged>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::Unknown>(const MessageBody&);

} // namespace zuvo::protocol::detail
