// Readers of the directory and project messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Emits the directory and project readers. The lines have to stay inside zuvo::protocol::detail,
// or a namespace enclosing it with the name qualified, because a template can be explicitly
// instantiated only from such a scope.
template Result<ServerMessage> read_message_body<msg::DirectoryListing>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::DirectoryCreated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectCreated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectUpdated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectDeleted>(const MessageBody&);

} // namespace zuvo::protocol::detail
