// Readers of the authentication, session-record and session state-change messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Instantiates the readers for authentication, keepalive, session records and session state
// changes. Every reader takes its body by const reference, so the call itself does not copy the
// body, and hands back the common ServerMessage wrapped in Result instead of the concrete message
// type. Callers can thus treat the outcome of reading, say, Attached and Detached through one
// return type.
template Result<ServerMessage> read_message_body<msg::AuthResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::KeepaliveAck>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionCreated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::Attached>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::Detached>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionUpdated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionCompleted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionKilled>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionUnknown>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionTagsUpdated>(const MessageBody&);
// AgentIdle and TerminalOpened lack the Session prefix but use the same template; the name plays
// no part in how the function is generated.
template Result<ServerMessage> read_message_body<msg::AgentIdle>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionClaimed>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TerminalOpened>(const MessageBody&);

} // namespace zuvo::protocol::detail
