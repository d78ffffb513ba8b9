// Readers of the cluster, leader, error and notice messages.
#include <zuvo/protocol/message_reader.hpp>

namespace zuvo::protocol::detail {

// Emits the readers for cluster state, redirects, leader changes, errors and notices. There is no
// run-time logic or registration here, so the order of the lines does not decide which reader
// handles a message; that choice lies with the caller.
template Result<ServerMessage> read_message_body<msg::ClusterStatus>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::Redirect>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ClusterConfig>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ClusterActionAck>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::Error>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::ClientNotice>(const MessageBody&);
template Result<ServerMessage> read_message_body<msg::LeaderChanged>(const MessageBody&);

} // namespace zuvo::protocol::detail
