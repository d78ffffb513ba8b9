// Readers of the notes, notes-settings, OpenRouter-settings and synchronisation messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Compiles the readers for notes, their settings and their synchronisation. If one of these types
// ever needs a hand-written specialisation of read_message_body, that specialisation has to be
// declared before its line here. Declared afterwards it is ill-formed, since the generic version
// has already been instantiated; declared before, it makes the line have no effect.
template Result<ServerMessage> read_message_body<msg::NoteList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NoteContent>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NoteBinary>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NoteSaved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NoteWriteConflict>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NoteActionResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NoteSearchResults>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NoteError>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NotesSettings>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NotesSettingsError>(const MessageBody&);
// OpenRouterSettings is instantiated in the same way as the notes types; its place among them
// affects only which object file holds the function.
template Result<ServerMessage> read_message_body<msg::OpenRouterSettings>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NotesSyncResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::NotesS3TestResult>(const MessageBody&);

} // namespace zuvo::protocol::detail
