// Readers of the agent-document and agent-asset messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Compiles the agent-document and agent-asset versions of the read_message_body template into this
// translation unit. An explicit instantiation produces the code even though nothing here calls it.
// The versions share one signature, a const MessageBody& in and a Result<ServerMessage> out, so
// the message type in angle brackets is the sole thing that tells them apart.
template Result<ServerMessage> read_message_body<msg::AgentDocs>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentDocSaved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentDocDeleted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentDocDiscovered>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentDocStatus>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentDocApplied>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentDocError>(const MessageBody&);
// The asset types get their own functions although their names mirror the document ones:
// AgentAssetSaved and AgentDocSaved share no compiled reader.
template Result<ServerMessage> read_message_body<msg::AgentAssets>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentAssetSaved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentAssetDeleted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentAssetsDiscovered>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentAssetStatus>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentAssetsApplied>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentAssetError>(const MessageBody&);

} // namespace zuvo::protocol::detail
