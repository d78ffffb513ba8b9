// Readers of the chat, MCP server listing and agent-event messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Generates the readers for chats, their attachments and context, the MCP server list and agent
// events. The message type appears in neither the parameter nor the return type, so it cannot be
// deduced: a caller has to spell it out, as in read_message_body<msg::ChatList>(body).
template Result<ServerMessage> read_message_body<msg::ChatList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ChatCreated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ChatUpdated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ChatDeleted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ChatAttachmentStatuses>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ChatDesignScreens>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ChatContextListing>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ChatContextFile>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::McpServerList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ChatHistory>(const MessageBody&);
// AgentEvent has the same function type as the chat readers, so one pointer type can address any
// of them.
template Result<ServerMessage> read_message_body<msg::AgentEvent>(const MessageBody&);

} // namespace zuvo::protocol::detail
