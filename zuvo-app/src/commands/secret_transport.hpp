// Requests that carry a secret (passwords, keys, tokens) leave only over a connection that
// protects them: TLS, the peer tunnel, or a daemon on this machine. Over plain ws:// to another
// host they leave only after the user agreed to it for that connection; until then the command
// is refused and nothing is sent. Every command that carries a secret sends through here.
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/protocol/requests.hpp>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zuvo::app::commands {

// How every refusal starts; the page recognises it and asks the user.
inline constexpr std::string_view plain_secret_refusal = "refused to send a secret unencrypted";

// Whether a secret may travel over a connection made like `facts` without asking: it is
// encrypted (TLS or the peer tunnel) or its host is a loopback address.
bool protects_secrets(const ConnectionFacts& facts);

// Whether a secret argument holds a secret at all: absent and empty texts do not.
inline bool holds_secret(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Queues `m`, which carries a secret, on the live connection: "not connected to daemon"
// without one; the refusal ("refused to send a secret unencrypted: …", naming the address)
// over an unprotected connection the user has not allowed; else null once queued, or the
// queue's failure text.
boost::asio::awaitable<CommandReply> send_secret_request(const CommandContext& ctx,
                                                         protocol::ClientMessage m);

// The user's answer to a refusal: secrets may travel over the live connection, which must
// still be the one to `address`.
boost::asio::awaitable<CommandReply> allow_plain_secrets_cmd(CommandContext ctx,
                                                             std::string address);

} // namespace zuvo::app::commands
