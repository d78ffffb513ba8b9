// Readers of the output, PTY size and resize answer, history, export and session-file messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Generates the code of the read_message_body template for nine message types, so that the linker
// finds each of these readers here. The template's definition must be visible through the included
// header at this point. The same type must not be explicitly instantiated again in another source
// file.
template Result<ServerMessage> read_message_body<msg::Output>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::PtyResizeBoundary>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::PtyResizeResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ResyncRequired>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionHistory>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionHistoryPage>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionExport>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionFileSaved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::SessionFileError>(const MessageBody&);

} // namespace zuvo::protocol::detail
