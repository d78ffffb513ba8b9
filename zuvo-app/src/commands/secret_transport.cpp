/*
 * Decides whether a request that carries a secret may leave over the live connection, and queues
 * it if so. The connection's facts come first: TLS, a tunnelled address or a loopback host is
 * enough. Failing that, the user must have allowed plain sending on that same connection object,
 * which the second command records after comparing addresses. A refusal comes before serialising,
 * so the secret is not even turned into text.
 */
#include "commands/secret_transport.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>

namespace zuvo::app::commands {

namespace asio = boost::asio;

namespace {

// The host part of "host:port", "[v6]:port" or a bare host.
std::string_view host_of(std::string_view address) {
    // "[::1]:9000" gives "::1"; without a closing bracket, the rest after "[" is taken.
    if (address.starts_with('[')) {
        auto end = address.find(']');
        return end == std::string_view::npos ? address.substr(1) : address.substr(1, end - 1);
    }
    // Exactly one colon separates a port: "box:9000" gives "box", while "::1" has two and is kept
    // whole.
    auto colon = address.find(':');
    if (colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos)
        return address.substr(0, colon);
    return address; // a bare IPv6 address, or no port
}

bool is_loopback(std::string_view host) {
    if (host == "localhost")
        return true;
    std::string h(host);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

bool protects_secrets(const ConnectionFacts& facts) {
    if (facts.use_tls)
        return true;
    // The peer tunnel is encrypted end to end.
    if (facts.address.starts_with("peer:") || facts.address.starts_with("tunnel:"))
        return true;
    return is_loopback(host_of(facts.address));
}

asio::awaitable<CommandReply> send_secret_request(const CommandContext& ctx,
                                                  protocol::ClientMessage m) {
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return CommandReply::failure(conn.error().message());
    const auto facts = (*conn)->facts();
    if (!protects_secrets(facts) && !(*conn)->plain_secrets_allowed())
        co_return CommandReply::failure(fmt::format(
            "{}: the connection to {} is plain ws://; confirm sending it unencrypted first",
            plain_secret_refusal, facts.address));
    auto text = protocol::serialize(m);
    if (!text)
        co_return CommandReply::failure(text.error().message);
    // Uses the connection that was checked above; looking it up again here could pick another one.
    auto sent = co_await (*conn)->send_text(std::move(*text));
    if (!sent)
        co_return CommandReply::failure(sent.error().message());
    co_return CommandReply::success(nullptr);
}

asio::awaitable<CommandReply> allow_plain_secrets_cmd(CommandContext ctx, std::string address) {
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return CommandReply::failure(conn.error().message());
    // The user agreed to one address; a reconnect meanwhile must not carry that consent to another
    // host.
    if ((*conn)->facts().address != address)
        co_return CommandReply::failure(
            fmt::format("the connection is no longer the one to {}; nothing was allowed", address));
    (*conn)->allow_plain_secrets();
    co_return CommandReply::success(nullptr);
}

} // namespace zuvo::app::commands
