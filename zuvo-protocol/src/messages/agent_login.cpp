// Readers of the agent sign-in messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

template Result<ServerMessage> read_message_body<msg::AgentAuthRequired>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentLoginPrompt>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentLoginCompleted>(const MessageBody&);

} // namespace zuvo::protocol::detail
