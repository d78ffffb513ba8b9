// Readers of the SSH connection and credential messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Generates the SSH connection and credential readers. Connections and credentials have separate
// saved and deleted types, so SshConnectionSaved and SshCredentialSaved each need an
// instantiation. SshConnected is a different type again from SshConnections, and a one-word slip
// between them would still compile.
template Result<ServerMessage> read_message_body<msg::SshConnections>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SshConnectionSaved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SshConnectionDeleted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SshConnected>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SshCredentials>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SshCredentialSaved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SshCredentialDeleted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SshError>(const MessageBody&);

} // namespace zuvo::protocol::detail
