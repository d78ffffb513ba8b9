// Readers of the team, worker, coordination and model-catalogue messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Compiles the readers for teams, workers, handoffs and the agent model list. To add a message,
// its type has to be complete where the template uses it, and a new line here then gives it a
// compiled reader. The line alone does not make any caller select that reader.
template Result<ServerMessage> read_message_body<msg::TeamCreated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::WorkerSpawned>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TeamMessage>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TeamList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TeamMessageHistory>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TeamUpdated>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TeamDeleted>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::WorkerResultReceived>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::AgentModelList>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::HandoffResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::WorkerAssigned>(const MessageBody&);
// TeamMessageDelivery, TeamMessage and TeamMessageHistory are three separate arguments, so each
// gets its own function and symbol.
template Result<ServerMessage> read_message_body<msg::TeamMessageDelivery>(const MessageBody&);
// This is one declaration split over two lines for length; both halves have to move or go
// together.
template Result<ServerMessage>
read_message_body<msg::TeamLeaderRefreshScheduled>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TeamRoster>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TeamMergeResult>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::TeamWaitResult>(const MessageBody&);
// TeamInbox closes the list, but position carries no meaning, so new types can be inserted
// anywhere in the namespace.
template Result<ServerMessage> read_message_body<msg::TeamInbox>(const MessageBody&);

} // namespace zuvo::protocol::detail
