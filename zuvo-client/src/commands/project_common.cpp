/*
 * Carries out one request and the wait for its reply, and holds the text and path helpers used
 * around it. The request is sent first; then messages are read until one is an Error, a Redirect
 * or accepted by the caller's test. The first two come back as failures, so a caller that gets a
 * value holds a message its own test took.
 */
#include "commands/project_common.hpp"

#include "commands/exchange.hpp"

#include <fmt/format.h>

#include <ctime>
#include <vector>

namespace zuvo::client {

namespace asio = boost::asio;
using namespace protocol;

asio::awaitable<util::Result<ServerMessage>>
request_reply_fn(connect::Connection& c, const ClientMessage& request, Console& console,
                 std::function<bool(const ServerMessage&)> accept) {
    if (auto sent = co_await c.send(request); !sent)
        co_return sent.error();
    // Error and Redirect are tested first, so they end the wait whatever `accept` looks for, and
    // `accept` never sees them.
    std::function<bool(const ServerMessage&)> test = [&](const ServerMessage& m) {
        return protocol::holds_alternative<msg::Error>(m) || protocol::holds_alternative<msg::Redirect>(m) ||
               accept(m);
    };
    auto reply = co_await connect::recv_response(c, test, console.err);
    if (!reply)
        co_return reply.error();
    if (auto* e = protocol::get_if<msg::Error>(&*reply))
        co_return daemon_error(e->message);
    if (auto* r = protocol::get_if<msg::Redirect>(&*reply))
        co_return util::Error::msg(fmt::format(
            "the daemon sent the request on to the cluster leader at {}; connect there instead",
            r->leader_address));
    co_return reply;
}

std::string utc_text(const Timestamp& t) {
    const std::time_t seconds = static_cast<std::time_t>(t.seconds);
    std::tm parts{};
    // gmtime_r fails when the year does not fit into std::tm; the bare number of seconds is
    // returned then.
    if (::gmtime_r(&seconds, &parts) == nullptr)
        return std::to_string(t.seconds);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return std::string(text, n);
}

std::string shorten_bytes(std::string_view text, std::size_t max, std::size_t keep) {
    if (text.size() <= max)
        return std::string(text);
    // Needs `keep` <= `max`, which keeps text[cut] inside the text. With `keep` 25 and a two-byte
    // character at bytes 24 and 25, byte 25 is a continuation byte, so the cut moves back to 24.
    std::size_t cut = keep;
    // Continuation bytes (10xxxxxx) never start a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "...";
}

namespace {

// The parts are views into `path` and are valid only as long as its text is.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        // A ".." is kept as an ordinary segment, so "a/../b" does not equal "b".
        if (!part.empty() && part != ".")
            out.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

} // namespace

bool same_project_path(std::string_view a, std::string_view b) {
    return segments(a) == segments(b);
}

} // namespace zuvo::client
