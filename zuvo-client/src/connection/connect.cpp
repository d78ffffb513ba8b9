// The tool's daemon connection: its address and token resolution, its policies over the shared
// stream (TLS-only retry, single-node and multi-node connects) and the reply wait.
#include "connection/connect.hpp"

#include "daemon_config.hpp"
#include "utf8.hpp"

#include <zuvo/protocol/binary.hpp>
#include <zuvo/util/env_compat.hpp>
#include <zuvo/util/terminal_text.hpp>
#include <zuvo/ws/address.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace zuvo::client::connect {

using namespace protocol;

namespace {

// Records of this module carry their own target, beside the frame's `zuvo`.
std::shared_ptr<spdlog::logger> log() {
    // The first call clones the default logger and registers the clone, so later calls find it by
    // name. Replacing the default logger after that does not change this one.
    auto l = spdlog::get("zuvo::connect");
    if (!l) {
        l = spdlog::default_logger()->clone("zuvo::connect");
        spdlog::register_logger(l);
    }
    return l;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Addresses and settings

std::optional<std::pair<std::string, std::uint16_t>> parse_host_port(std::string_view text) {
    return ws::split_host_port(trim(text), default_port);
}

std::optional<std::pair<std::string, std::uint16_t>> daemon_socket_from_env() {
    auto raw = util::env_compat::var("DAEMON_SOCKET");
    // An unset, unparsable or wildcard value gives none, so the caller moves on to its next source
    // instead of failing.
    if (!raw)
        return std::nullopt;
    auto parsed = parse_host_port(*raw);
    if (!parsed)
        return std::nullopt;
    const auto& host = parsed->first;
    // The wildcard forms tell a server to listen on all interfaces. IPv6 is compared both with and
    // without brackets, so either spelling from the parser is caught.
    if (host == "0.0.0.0" || host == "::" || host == "[::]") {
        log()->warn("ZUVO_DAEMON_SOCKET holds a wildcard bind address, not a dialable one; "
                     "ignoring it socket={}",
                     *raw);
        return std::nullopt;
    }
    return parsed;
}

EffectiveConn resolve_effective_conn(const ConnFlags& flags,
                                     const std::optional<ProfileConn>& profile) {
    // The order is flag, environment, profile, then the built-in value, and host and port go
    // through it separately. With --host a and the environment holding b:9000, the result is
    // a:9000.
    const auto socket = daemon_socket_from_env();
    EffectiveConn c;
    if (flags.host)
        c.host = *flags.host;
    else if (socket)
        c.host = socket->first;
    else if (profile && profile->host)
        c.host = *profile->host;
    else
        c.host = "127.0.0.1";

    // With no source for a port, c.port keeps the initial value that EffectiveConn gives it.
    if (flags.port)
        c.port = *flags.port;
    else if (socket)
        c.port = socket->second;
    else if (profile && profile->port)
        c.port = *profile->port;

    // TLS can only be switched on here: leaving out the flag does not overrule a profile that asks
    // for it.
    c.tls = flags.tls || (profile && profile->tls.value_or(false));
    if (flags.nodes)
        c.nodes = flags.nodes;
    else if (profile && profile->nodes)
        c.nodes = profile->nodes;
    // This is the profile's token alone. resolve_token is where a token flag takes precedence over
    // it.
    if (profile)
        c.token = profile->token;
    return c;
}

std::string missing_token_report(std::string_view command) {
    return fmt::format("error: --token (or KEPMAR_TOKEN/ZUVO_TOKEN env var) is required for {}\n"
                       "       (no token found in the active profile or the local zuvod config)\n"
                       "       Save one: zuvo profile add <name> --token <token> --host <host>\n",
                       command);
}

std::optional<std::string> resolve_token(const std::optional<std::string>& flag_token,
                                         const std::optional<std::string>& profile_token) {
    // The first token present wins, even an empty one, and later sources are not looked at.
    if (flag_token)
        return flag_token;
    if (profile_token)
        return profile_token;
    // The last resort is the local daemon's own configuration. A missing path, an unreadable file
    // and a file without a token all end as none, with no error passed on.
    auto path = daemon_config_path();
    if (!path)
        return std::nullopt;
    auto config = load_daemon_config(*path);
    if (!config)
        return std::nullopt;
    return daemon_config_token(*config);
}

// ---------------------------------------------------------------------------------------------
// Opening

namespace {

// The tool's own policies over the shared stream: the system's trust store (so SSL_CERT_FILE
// works), one deadline over connecting and authenticating, and its User-Agent.
ws::Options stream_options(const Limits& limits) {
    ws::Options o;
    o.trust = ws::TrustRoots::system_store();
    o.open_deadline = limits.connect;
    o.user_agent = "zuvo-cli";
    o.max_message_size = limits.max_message;
    return o;
}

// What one failed attempt leaves behind. error is filled in every case; redirect is set only when
// the caller asked to follow redirects and the daemon named a leader, and over_tls has a meaning
// only together with it.
struct AttemptError {
    Error error;
    std::optional<ws::Redirect> redirect{};
    bool over_tls = false; // the redirecting daemon was reached over TLS
};

// Makes one attempt at one address: open the stream, retry once over TLS if needed, then
// authenticate. With follow_redirect the leader is not dialled here; its address is handed back in
// the AttemptError for try_connect_any to queue.
asio::awaitable<boost::system::result<Connected, AttemptError>>
connect_and_auth_inner(const std::string& host, const std::string& token, std::uint16_t port,
                       bool tls, bool follow_redirect, const Limits& limits) {
    const std::string url = ws::url(tls, host, port);
    auto stream = co_await ws::open(host, port, tls, stream_options(limits));
    if (!stream) {
        // Only a plain attempt that failed because the daemon wants TLS is retried. Other failures
        // end the attempt, and a TLS attempt never falls back to plain text.
        if (tls || !stream.error().tls_only)
            co_return AttemptError{
                Error::msg(stream.error().text)
                    .context(fmt::format("failed to connect to daemon at {}", url))};
        const std::string wss = ws::url(true, host, port);
        log()->info("daemon appears to be TLS-only, retrying over wss url={}", wss);
        // The retry gets a full set of options again, its own opening deadline included.
        stream = co_await ws::open(host, port, true, stream_options(limits));
        if (!stream)
            co_return AttemptError{
                Error::msg(stream.error().text)
                    .context(fmt::format("daemon at {}:{} speaks TLS but the wss retry failed "
                                         "(hint: connect via the "
                                         "hostname on the node's certificate, e.g. its Tailscale "
                                         "MagicDNS name, not a "
                                         "bare IP)",
                                         host, port))};
    }
    // The stream is asked rather than the tls argument, because the retry may have switched a
    // plain request to TLS.
    const bool over_tls = stream->tls();

    request::Auth auth;
    auth.token = token;
    auth.prefer_leader = false;
    auth.client_kind = ClientKind{ClientKind::Cli{"linux-x64"}};
    // No deadlines of the exchange's own: the one set while opening bounds it too. Its errors
    // keep the tool's wording, which is that of the send or receive underneath.
    auto reply = co_await ws::authenticate(*stream, std::move(auth), {}, output_from_binary);
    if (!reply)
        co_return AttemptError{reply.error().transport.value_or(reply.error().error)};
    // A redirect means that authentication did not end in a usable session, so both branches
    // return an error. They differ in whether the leader's address travels along.
    if (auto* r = std::get_if<ws::Redirect>(&*reply)) {
        if (follow_redirect)
            co_return AttemptError{
                Error::msg(fmt::format("redirected to leader at {}", r->leader_address)), *r,
                over_tls};
        co_return AttemptError{Error::msg(fmt::format(
            "unexpected server response: {}",
            debug_string(ServerMessage{msg::Redirect{r->leader_address}})))}; // its only field
    }
    // The opening deadline would otherwise go on running and cut off later traffic on a connection
    // that is in use.
    stream->expires_never();
    // The redirect case has returned above, so the reply is taken as AuthInfo here; std::get would
    // throw on another alternative.
    co_return Connected{Connection(std::move(*stream), limits.reply),
                        std::get<ws::AuthInfo>(std::move(*reply))};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Connection

bool Connection::tls() const {
    return stream_.tls();
}
// The two have to change together: the stream enforces the limit, while deadline_ remembers its
// length so that recv can name it. A stale value would put a wrong time into the error text.
void Connection::clear_deadline() {
    stream_.expires_never();
    deadline_.reset();
}
void Connection::set_deadline(std::chrono::steady_clock::duration d) {
    stream_.expires_after(d);
    deadline_ = d;
}

asio::awaitable<Result<void>> Connection::send(const ClientMessage& m) {
    co_return co_await ws::send(stream_, m);
}

asio::awaitable<Frame> Connection::read_frame() {
    co_return co_await stream_.read_frame();
}

// Turns a binary frame into the same Output message that a text reply would give, so callers of
// recv handle one type. A frame that can't be decoded, or whose kind is not 1, gives none.
std::optional<ServerMessage> output_from_binary(std::string_view bytes) {
    auto frame = decode_frame({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!frame || frame->kind != 1)
        return std::nullopt;
    msg::Output out;
    out.session_id = frame->session_id;
    out.seq = frame->seq;
    // The bytes may not be valid UTF-8, for instance when a chunk ends inside a character. Lossy
    // decoding replaces such bytes instead of rejecting the frame.
    out.data = decode_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(frame->data.data()), frame->data.size()));
    return ServerMessage{std::move(out)};
}

asio::awaitable<Result<ServerMessage>> Connection::recv() {
    auto m = co_await ws::receive(stream_, output_from_binary, text_first_);
    if (!m) {
        // Only a timeout with a remembered deadline gets this wording; every other failure keeps
        // the error from the receive underneath.
        if (m.error().kind == ws::ReceiveError::Kind::timed_out && deadline_) {
            // Whole seconds are shown as seconds: 30000 ms reads "30 s", while 1500 ms stays "1500
            // ms".
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_).count();
            co_return Error::msg(ms % 1000 == 0
                                     ? fmt::format("no answer from the daemon within {} s", ms / 1000)
                                     : fmt::format("no answer from the daemon within {} ms", ms));
        }
        co_return std::move(m.error().error);
    }
    co_return std::move(*m);
}

// ---------------------------------------------------------------------------------------------
// Entry points

asio::awaitable<Result<Connected>> connect_and_auth_full(std::string host, std::uint16_t port,
                                                         std::string token, bool tls,
                                                         Limits limits) {
    // Redirects are not followed for a single node, so one comes back as an unexpected response.
    // The arguments are taken by value and live in this coroutine's frame, which keeps the
    // references passed on valid across the wait.
    auto r = co_await connect_and_auth_inner(host, token, port, tls, false, limits);
    if (!r)
        co_return std::move(r.error().error);
    co_return std::move(*r);
}

// Tries the addresses one after another until one authenticates, adding leaders that the daemons
// name. If none does, the error lists what happened at each address.
asio::awaitable<Result<ConnectedAny>> try_connect_any(std::vector<std::string> nodes,
                                                      std::string token, bool tls, Limits limits) {
    // Each queued address keeps whether it must be dialled over TLS: a leader named by a
    // daemon reached over TLS is only dialled over TLS.
    std::vector<std::pair<std::string, bool>> queue;
    for (auto& n : nodes)
        queue.emplace_back(std::move(n), tls);
    std::vector<std::string> tried;
    std::vector<std::string> report;
    // Compares exact text. Both the given spelling and the normalised host:port are recorded, so
    // one node written in two ways is dialled once.
    auto was_tried = [&](const std::string& s) {
        return std::find(tried.begin(), tried.end(), s) != tried.end();
    };
    // The loop counts by index because the body may append to the queue, which would invalidate
    // iterators. If a:1 redirects to b:1, the queue grows to two entries and the next round dials
    // b:1.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        // The entry is copied on purpose: appending a leader may move the queue's storage, and
        // address is still used after that.
        const auto [address, use_tls] = queue[i];
        auto parsed = parse_host_port(address);
        if (!parsed) {
            if (!was_tried(address)) {
                tried.push_back(address);
                report.push_back(fmt::format("{}: invalid address format", address));
            }
            continue;
        }
        // The label fills in the default port, so a host alone and the same host with that port
        // count as the same node.
        const std::string label = fmt::format("{}:{}", parsed->first, parsed->second);
        if (was_tried(address) || was_tried(label))
            continue;
        tried.push_back(address);
        if (label != address)
            tried.push_back(label);

        auto r = co_await connect_and_auth_inner(parsed->first, token, parsed->second, use_tls,
                                                 true, limits);
        if (r)
            co_return ConnectedAny{std::move(r->connection), address, std::move(r->auth)};
        const AttemptError err = r.error();
        if (err.redirect) {
            const auto& leader = err.redirect->leader_address;
            // A leader already in the queue is not added again. One queued under another spelling
            // is passed over later by the check on tried addresses, so nodes redirecting to each
            // other can't keep the loop going.
            const bool queued = std::any_of(queue.begin(), queue.end(),
                                            [&](const auto& q) { return q.first == leader; });
            if (!queued)
                queue.emplace_back(leader, use_tls || err.over_tls);
            report.push_back(fmt::format("{}: redirected to {}", address, leader));
        } else {
            report.push_back(fmt::format("{}: {}", address, err.error.message()));
        }
    }
    // The report is joined in the order of the attempts, one line each. An empty node list gets
    // here directly and leaves nothing under "Tried:".
    std::string lines;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (i)
            lines += '\n';
        lines += "  - " + report[i];
    }
    co_return Error::msg(fmt::format("failed to connect to any cluster node.\nTried:\n{}", lines));
}

asio::awaitable<Result<ServerMessage>>
recv_response(Connection& c, const std::function<bool(const ServerMessage&)>& accept,
              std::ostream& err) {
    // The wait ends only with an accepted message or a failed receive. Nothing in this loop renews
    // the deadline, so skipped messages do not extend the time set on the connection.
    for (;;) {
        auto m = co_await c.recv();
        if (!m)
            co_return m;
        // Notices are printed before accept is asked, so accept never sees one and can't take it
        // for the reply.
        if (auto* n = protocol::get_if<msg::ClientNotice>(&*m)) {
            print_client_notice(n->notice, err);
            continue;
        }
        if (accept(*m))
            co_return m;
        // A message that is not accepted is gone after this: it is logged, not kept for a later
        // call.
        log()->debug("recv_response: dropping unsolicited push while awaiting reply skipped={}",
                      debug_string(*m));
    }
}

// The daemon's text passes through util::printable before it reaches the terminal. Every level
// other than info is labelled as a warning.
void print_client_notice(const ClientNotice& n, std::ostream& err) {
    const std::string_view level = n.level == ClientNoticeLevel::info ? "info" : "warning";
    if (n.session_id)
        err << '[' << level << "] " << util::printable(n.message) << " ["
            << n.session_id->to_string() << "]\n";
    else
        err << '[' << level << "] " << util::printable(n.message) << '\n';
    // Ten spaces match the width of "[warning] ", so the detail starts right under the message of
    // a warning.
    if (n.detail)
        err << std::string(10, ' ') << util::printable(*n.detail) << '\n';
    err.flush();
}

void print_connection_status(const AuthInfo& auth, const std::optional<std::string>& address,
                             std::ostream& err) {
    // The line needs both values; if the daemon left out either, nothing is printed.
    if (!auth.daemon_version || !auth.platform)
        return;
    if (address)
        err << "Connected to " << *address << " - zuvod v"
            << util::printable_line(*auth.daemon_version) << " ("
            << util::printable_line(*auth.platform) << ")\n";
    else
        err << "Connected to zuvod v" << util::printable_line(*auth.daemon_version) << " ("
            << util::printable_line(*auth.platform) << ")\n";
    err.flush();
}

} // namespace zuvo::client::connect
