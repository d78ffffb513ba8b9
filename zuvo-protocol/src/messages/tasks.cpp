// Readers of the task, task-run, notification and task-move messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Builds the readers for tasks, task runs, notifications and task moves. These lines generate code
// at compile time and run nothing at start-up, so they add no initialisation order to respect.
template Result<ServerMessage> read_message_body<msg::TaskCreated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TaskList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::Notifications>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TaskUpdated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TaskDeleted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TaskRunList>(const MessageBody&);
// The move outcomes are four independent types: a step result, moved, failed and aborted. No
// reader here knows about the others or checks their sequence; each is a function of the one body
// passed to it.
template Result<ServerMessage> read_message_body<msg::TaskMoveStepResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TaskMoved>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TaskMoveFailed>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TaskMoveAborted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TaskRunUpdated>(const MessageBody&);

} // namespace zuvo::protocol::detail
