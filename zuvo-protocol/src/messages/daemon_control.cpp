// Readers of the daemon-control, update-settings and client-artifact messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Instantiates the readers for daemon acknowledgements, update settings and client artifacts. The
// template's definition, and not just its declaration, has to be visible through the included
// header, because the compiler builds each function body at these lines.
template Result<ServerMessage> read_message_body<msg::DaemonUpdateAck>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::DaemonRestartAck>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TlsSetupAck>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TunnelSetupAck>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::RemoteUpdateSettings>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ClusterPreferences>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::RemoteUpdateAvailable>(const MessageBody&);
// The four artifact types are separate template arguments despite the shared prefix. Adding a
// reader for ClientArtifact does not cover ClientArtifactList, ClientArtifactChunk or
// ClientArtifactError, so a further variant needs a line of its own.
template Result<ServerMessage> read_message_body<msg::ClientArtifactList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ClientArtifact>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ClientArtifactChunk>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ClientArtifactError>(const MessageBody&);

} // namespace zuvo::protocol::detail
