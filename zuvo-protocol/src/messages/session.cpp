// Readers of the authentication and session-record messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

template Result<ServerMessage> read_message_body<msg::AuthResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::KeepaliveAck>(const MessageBody&);

} // namespace zuvo::protocol::detail
