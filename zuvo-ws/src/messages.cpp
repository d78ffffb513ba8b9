// Requests and server messages over the stream, and the `auth` exchange.
#include <zuvo/ws/messages.hpp>

#include <fmt/format.h>

namespace zuvo::ws {

using namespace protocol;
using util::Error;

namespace {
Error send_error(const WriteError& e) {
    return Error::msg(e.text).context("websocket send error");
}
} // namespace

// A request the writer refuses (text that is not UTF-8) is never put on the wire.
Error unsendable(const ReadError& e) {
    return Error::msg(e.message).context("request not sent");
}

// Serializes before touching the stream, so a refused request leaves the connection as it was,
// while a failed write is reported under its own context.
asio::awaitable<util::Result<void>> send(Stream& s, const ClientMessage& m) {
    auto text = serialize(m);
    if (!text)
        co_return unsendable(text.error());
    if (auto failure = co_await s.write_text(*text))
        co_return send_error(*failure);
    co_return util::Result<void>{};
}

// Reads frames until one yields a message or the stream fails. Each decoder gets the first look at
// its kind of frame and may decline it: declined text is parsed as a ServerMessage, while a
// declined binary frame is passed over and the loop reads on.
asio::awaitable<boost::system::result<ServerMessage, ReceiveError>>
receive(Stream& s, const BinaryDecoder& binary, const TextDecoder& text_first) {
    using Kind = Frame::Kind;
    for (;;) {
        auto frame = co_await s.read_frame();
        switch (frame.kind) {
        case Kind::closed:
        case Kind::ended:
            co_return ReceiveError{ReceiveError::Kind::closed,
                                   Error::msg("connection closed by server")};
        case Kind::timed_out:
        case Kind::error:
            co_return ReceiveError{frame.kind == Kind::timed_out ? ReceiveError::Kind::timed_out
                                                                 : ReceiveError::Kind::failed,
                                   Error::msg(fmt::format("websocket error: {}", frame.data))};
        case Kind::text: {
            if (text_first)
                if (auto m = text_first(frame.data))
                    co_return std::move(*m);
            // Text that does not parse ends the wait with an error instead of being skipped, so a
            // garbled reply cannot leave the caller waiting.
            auto m = from_str<ServerMessage>(frame.data);
            if (!m)
                co_return ReceiveError{ReceiveError::Kind::failed,
                                       Error(m.error()).context("invalid server message")};
            co_return std::move(*m);
        }
        case Kind::binary:
            if (binary)
                if (auto m = binary(frame.data))
                    co_return std::move(*m);
            break; // frames that stand for no message are skipped
        }
    }
}

// A refusal is an AuthResult whose success is false and becomes an error, while a redirect is a
// valid reply for the caller to act on. The tls flag is passed in from the stream, as it is not
// read from the message.
util::Result<AuthReply> judge_auth_reply(const ServerMessage& m, bool tls) {
    if (auto* a = protocol::get_if<msg::AuthResult>(&m)) {
        if (!a->success)
            return Error::msg(
                fmt::format("authentication failed: {}", a->message.value_or("unknown")));
        return AuthReply{AuthInfo{a->daemon_version, a->platform, a->peer_token, a->cluster_token,
                                  a->connection_id, a->adoption_mode, tls}};
    }
    if (auto* r = protocol::get_if<msg::Redirect>(&m))
        return AuthReply{Redirect{r->leader_address}};
    return Error::msg(fmt::format("unexpected server response: {}", debug_string(m)));
}

asio::awaitable<boost::system::result<AuthReply, AuthError>>
authenticate(Stream& s, request::Auth request, AuthWaits waits, BinaryDecoder binary) {
    using Kind = AuthError::Kind;
    // Each wait starts with its own step: the reply wait below replaces this expiry once the write
    // is done, so a slow send takes nothing from it.
    if (waits.send)
        s.expires_after(*waits.send);
    auto text = serialize(ClientMessage{std::move(request)});
    if (!text)
        co_return AuthError{Kind::failed, unsendable(text.error()), std::nullopt};
    if (auto failure = co_await s.write_text(*text)) {
        if (failure->timed_out)
            co_return AuthError{Kind::send_timed_out, Error::msg("auth send timed out"),
                                send_error(*failure)};
        co_return AuthError{Kind::failed, send_error(*failure), send_error(*failure)};
    }

    if (waits.reply)
        s.expires_after(*waits.reply);
    auto reply = co_await receive(s, binary);
    if (!reply) {
        const auto& e = reply.error();
        switch (e.kind) {
        case ReceiveError::Kind::closed:
            co_return AuthError{Kind::closed, Error::msg("connection closed before auth result"),
                                e.error};
        case ReceiveError::Kind::timed_out:
            co_return AuthError{Kind::reply_timed_out,
                                Error::msg("timed out waiting for auth result"), e.error};
        case ReceiveError::Kind::failed:
            co_return AuthError{Kind::failed, e.error, e.error};
        }
    }
    auto judged = judge_auth_reply(*reply, s.tls());
    if (!judged)
        co_return AuthError{Kind::failed, std::move(judged.error()), std::nullopt};
    // A deadline set for the exchange would otherwise still cut off later reads and writes.
    // Without either wait nothing was set here, so an expiry of the caller's stays as it was.
    if (waits.send || waits.reply)
        s.expires_never();
    co_return std::move(*judged);
}

} // namespace zuvo::ws
