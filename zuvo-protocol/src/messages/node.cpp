// Readers of the node command, process, address, user, discovery, log and diagnostics messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Generates the readers for node commands, processes, addresses, users, discovery, metrics, logs
// and diagnostics. Because the bodies are instantiated here, a message type that the template
// cannot handle fails to compile in this file, even if no caller uses it yet.
template Result<ServerMessage> read_message_body<msg::NodeCommandStarted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NodeCommandError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProcessList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::LocalAddresses>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::OsUserList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::DiscoveredNodes>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NodeMetricsHistory>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::DaemonLog>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ClientList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AppLog>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FrontendDiagnostics>(const MessageBody&);
// The request types are read into a ServerMessage like the rest. AppLogRequest and AppLog are two
// types with two readers, so swapping the names at a call site still compiles but selects the
// other function.
template Result<ServerMessage> read_message_body<msg::AppLogRequest>(const MessageBody&);
template Result<ServerMessage>
read_message_body<msg::FrontendDiagnosticsRequest>(const MessageBody&);

} // namespace zuvo::protocol::detail
