// Readers of the node information, log and diagnostics messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

template Result<ServerMessage> read_message_body<msg::NodeCommandError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::LocalAddresses>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NodeMetricsHistory>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::DaemonLog>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ClientList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AppLog>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FrontendDiagnostics>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AppLogRequest>(const MessageBody&);
template Result<ServerMessage>
read_message_body<msg::FrontendDiagnosticsRequest>(const MessageBody&);

} // namespace zuvo::protocol::detail
