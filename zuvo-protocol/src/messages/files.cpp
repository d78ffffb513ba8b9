// Readers of the project-file and node file-system messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Builds the readers for project files and for the node file system, two families that run largely
// in parallel. Each line turns one message type into one ordinary function with external linkage,
// which other translation units can link to. If a unit relies on this copy instead of
// instantiating the template itself, deleting the line leaves it with an unresolved symbol at link
// time.
template Result<ServerMessage> read_message_body<msg::ProjectFileList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFileContent>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFileBinary>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFileChunk>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFileChunkError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFileError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFileSaved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFileWriteConflict>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFsActionResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFsActionError>(const MessageBody&);
// The Fs types are distinct from the ProjectFile types even where the names match, as with FsChunk
// and ProjectFileChunk. A change to one type's fields is therefore compiled against its own reader
// and leaves the other's untouched.
template Result<ServerMessage> read_message_body<msg::FsListResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsTreeResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsTextContent>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsBinaryContent>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsChunk>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsChunkError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsSaved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsWriteConflict>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsActionResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::FsActionError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ProjectFilesChanged>(const MessageBody&);

} // namespace zuvo::protocol::detail
