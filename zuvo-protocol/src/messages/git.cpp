// Readers of the git and worktree messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Produces the git and worktree readers from the shared template. A program may contain just one
// explicit instantiation definition for each message type, so moving a line to another source file
// means removing it here; a duplicate in a second file breaks the language rule, and the compiler
// need not report it.
template Result<ServerMessage> read_message_body<msg::GitStatusResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::GitDiffResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::GitError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::GitActionResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::GitActionError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::WorktreeCreated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::WorktreeList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::WorktreeRemoved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::WorktreeError>(const MessageBody&);

} // namespace zuvo::protocol::detail
