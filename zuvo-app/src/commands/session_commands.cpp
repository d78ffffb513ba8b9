/*
 * Carries out the session commands, in three ways. Most parse their ids, build one typed request
 * and queue it through send_request, so success says only that the text was queued. Creating a
 * session, killing one and saving an attachment put a waiter into the app state first, then send,
 * then wait under a deadline for the answer. Directory listing, process listing and export open a
 * side channel for one request and its reply, apart from the main connection's queues. Creating
 * and killing also take turns and follow one redirect to the leader.
 */
#include "commands/session_commands.hpp"

#include "commands/connection_commands.hpp"
#include "commands/payload.hpp"
#include "local/artifacts.hpp"
#include "local/local_file.hpp"
#include "ws/client.hpp"
#include "ws/raw.hpp"

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/uuid.hpp>
#include <zuvo/util/async.hpp>
#include <zuvo/util/oneshot.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app::commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace msg = protocol::msg;
namespace req = protocol::request;
using namespace std::chrono_literals;
using ws::printable;

namespace {

CommandReply fail(std::string text) { return CommandReply::failure(std::move(text)); }
// Success with a null payload. For a queued request it means no more than that; a kill returns it
// only after the daemon has confirmed.
CommandReply done() { return CommandReply::success(nullptr); }

// A UUID argument; the parser's fault text behind `prefix` when it is none.
util::Result<protocol::Uuid> parse_id(std::string_view text, std::string_view prefix) {
    auto r = protocol::parse_uuid(text);
    if (!r)
        return util::Error::msg(std::string(prefix) + r.error().message);
    return *r;
}
util::Result<protocol::Uuid> parse_session_id(std::string_view text) {
    return parse_id(text, "invalid session id: ");
}

// Serialises `m` and queues it on the connection's normal or priority queue.
asio::awaitable<util::Result<void>> queue_on(LiveConnection& c, const protocol::ClientMessage& m,
                                             bool priority) {
    // A message that cannot be serialised ends here, before anything reaches a queue.
    auto text = protocol::serialize(m);
    if (!text)
        co_return util::Error::msg(text.error().message);
    std::string json = std::move(*text);
    // Two plain awaits: g++ 12 destroys temporaries of a co_await inside ?: twice.
    util::Result<void> sent;
    if (priority) {
        auto r = co_await c.send_priority_text(std::move(json));
        sent = std::move(r);
    } else {
        auto r = co_await c.send_text(std::move(json));
        sent = std::move(r);
    }
    if (!sent)
        co_return util::Error::msg(sent.error().message());
    co_return sent;
}

// Queues `m` on the live connection, holding it only until the request is queued.
asio::awaitable<util::Result<void>> send_now(const AppState& state,
                                             const protocol::ClientMessage& m,
                                             bool priority = false) {
    // Looked up afresh at each call, so a command that sends again after a redirect uses the
    // connection that is live by then and not the one it started with.
    auto conn = state.require_connection();
    if (!conn)
        co_return conn.error();
    co_return co_await queue_on(**conn, m, priority);
}

} // namespace

// Turns the outcome of queueing into a command reply. `ctx` is a reference held across a
// suspension, so the caller has to keep its context alive until this is awaited to the end; the
// commands here do so by awaiting it from their own frame.
asio::awaitable<CommandReply> send_request(const CommandContext& ctx, protocol::ClientMessage m,
                                           bool priority) {
    auto sent = co_await send_now(*ctx.state, m, priority);
    if (!sent)
        co_return fail(sent.error().message());
    co_return done();
}

namespace {

// Shared body of the commands whose request R is made from a session id alone. `session_id` is a
// reference into the calling coroutine's frame, so the task must be awaited there and not stored
// for later.
template <class R> SessionTask session_request(CommandContext ctx, const std::string& session_id) {
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    protocol::ClientMessage m = R{*id};
    co_return co_await send_request(ctx, std::move(m));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Requests queued without waiting for an answer

SessionTask list_sessions_cmd(CommandContext ctx) {
    protocol::ClientMessage m = req::ListSessions{};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask attach_session_cmd(CommandContext ctx, std::string session_id) {
    spdlog::info("attach_session session_id={}", printable(session_id));
    co_return co_await session_request<req::Attach>(std::move(ctx), session_id);
}

SessionTask detach_session_cmd(CommandContext ctx, std::string session_id) {
    spdlog::info("detach_session session_id={}", printable(session_id));
    // The parser's text alone, without the "invalid session id" prefix.
    auto id = parse_id(session_id, "");
    if (!id)
        co_return fail(id.error().message());
    protocol::ClientMessage m = req::Detach{*id};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask open_session_cmd(CommandContext ctx, std::string session_id) {
    spdlog::info("open_session session_id={}", printable(session_id));
    co_return co_await session_request<req::OpenSession>(std::move(ctx), session_id);
}

SessionTask close_session_cmd(CommandContext ctx, std::string session_id) {
    spdlog::info("close_session session_id={}", printable(session_id));
    co_return co_await session_request<req::CloseSession>(std::move(ctx), session_id);
}

// An absent `from_seq` is sent as absent and logged as "none"; it is not turned into 0, which
// would be a sequence number of its own.
SessionTask subscribe_output_cmd(CommandContext ctx, std::string session_id,
                                 std::optional<std::uint64_t> from_seq) {
    spdlog::info("subscribe_output session_id={} from_seq={}", printable(session_id),
                 from_seq ? std::to_string(*from_seq) : "none");
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    protocol::ClientMessage m = req::SubscribeOutput{*id, from_seq};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask unsubscribe_output_cmd(CommandContext ctx, std::string session_id) {
    spdlog::info("unsubscribe_output session_id={}", printable(session_id));
    co_return co_await session_request<req::UnsubscribeOutput>(std::move(ctx), session_id);
}

// Keystrokes and typed input are never logged.
SessionTask send_input_cmd(CommandContext ctx, std::string session_id, std::string input) {
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    protocol::ClientMessage m = req::SendInput{*id, std::move(input), std::nullopt};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask send_pty_input_cmd(CommandContext ctx, std::string session_id, std::string data) {
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    protocol::ClientMessage m = req::SendPtyInput{*id, std::move(data), std::nullopt};
    // The true flag picks the priority queue, as for a resize, while send_input_cmd goes through
    // the normal one.
    co_return co_await send_request(ctx, std::move(m), true);
}

SessionTask resize_pty_cmd(CommandContext ctx, std::string session_id, std::string request_id,
                           std::uint16_t rows, std::uint16_t cols) {
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    // Checked after the session id, with a prefix of its own: when both are malformed the caller
    // hears about the session id.
    auto rid = parse_id(request_id, "invalid resize request id: ");
    if (!rid)
        co_return fail(rid.error().message());
    protocol::ClientMessage m = req::ResizePty{*id, *rid, rows, cols, std::nullopt};
    co_return co_await send_request(ctx, std::move(m), true);
}

SessionTask get_session_history_cmd(CommandContext ctx, std::string session_id,
                                    std::optional<std::uint32_t> limit,
                                    std::optional<std::uint16_t> client_cols,
                                    std::optional<std::uint32_t> tail_rows) {
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    protocol::ClientMessage m = req::GetSessionHistory{*id, limit, client_cols, tail_rows};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask get_session_history_page_cmd(CommandContext ctx, std::string session_id,
                                         std::optional<std::uint16_t> client_cols,
                                         std::uint64_t generation, std::uint64_t before_row,
                                         std::uint32_t max_rows) {
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    protocol::ClientMessage m =
        req::GetSessionHistoryPage{*id, client_cols, generation, before_row, max_rows};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask rename_session_cmd(CommandContext ctx, std::string session_id, std::string name) {
    spdlog::info("rename_session session_id={} name={}", printable(session_id), printable(name));
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    protocol::ClientMessage m = req::RenameSession{*id, std::move(name)};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask tag_session_cmd(CommandContext ctx, std::string session_id,
                            std::vector<std::string> tags) {
    // Cleaned copies for the log line only; the request below carries the tags as they were given.
    std::vector<std::string> shown;
    for (const auto& t : tags)
        shown.push_back(printable(t));
    spdlog::info("tag_session session_id={} tags=[{}]", printable(session_id),
                 fmt::join(shown, ", "));
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    protocol::ClientMessage m = req::TagSession{*id, std::move(tags)};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask adopt_session_cmd(CommandContext ctx, std::uint32_t pid,
                              std::optional<std::string> name,
                              std::optional<std::string> working_dir) {
    spdlog::info("adopt_session pid={} name={}", pid, name ? printable(*name) : "none");
    protocol::ClientMessage m = req::AdoptSession{pid, std::move(name), std::move(working_dir)};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask get_daemon_log_cmd(CommandContext ctx, std::optional<std::uint32_t> lines,
                               std::optional<std::string> node_id) {
    protocol::ClientMessage m = req::GetDaemonLog{lines, std::move(node_id)};
    co_return co_await send_request(ctx, std::move(m));
}

SessionTask claim_session_cmd(CommandContext ctx, std::string session_id, bool force,
                              std::vector<std::string> reclaim_connection_ids) {
    spdlog::info("claim_session session_id={} force={}", printable(session_id), force);
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    // Fetched here and not through send_request, because the profile name in the request has to
    // come from the very connection that carries it. A reconnect between two lookups could pair
    // one connection's name with another's queue.
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return fail(conn.error().message());
    protocol::ClientMessage m =
        req::ClaimSession{*id, (*conn)->facts().profile_name, ctx.state->connection_id(),
                          std::move(reclaim_connection_ids), force};
    auto sent = co_await queue_on(**conn, m, false);
    if (!sent)
        co_return fail(sent.error().message());
    co_return done();
}


// ---------------------------------------------------------------------------------------------
// Creation and termination

namespace {

// Full lower-casing of UTF-8 text by code point (the C library's case tables of C.UTF-8);
// U+0130 becomes "i" with a combining dot above, as Unicode's full mapping has it.
std::string unicode_lower(std::string_view text) {
    // Made once, on first use, and kept for the life of the process. A locale object of its own
    // leaves the global locale alone. If C.UTF-8 cannot be loaded this is null, and text outside
    // ASCII then passes through unchanged, apart from U+0130.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Sequence length read from the lead byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
        // stray continuation byte (0x80 to 0xBF) gives 1 and is copied by the branch below.
        const int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Single bytes, and a sequence cut off by the end of the text, are taken one byte at a
        // time, so nothing is read past the end. Only A to Z change: 'A' is 65 and becomes 97.
        if (len == 1 || i + len > text.size()) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For "É", bytes C3 89, that is 3, and the loop makes (3 << 6) | 9 = 0xC9.
        char32_t cp = c & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (cp == 0x130) {
            out += "i\xCC\x87";
        } else {
            const char32_t low =
                utf8 ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8)) : cp;
            // No lower case, or no locale: the original bytes are copied and not encoded again.
            // For 0xC9 the lower case is 0xE9, which the two-byte branch writes as C3 A9.
            if (low == cp) {
                out.append(text.substr(i, len));
            } else if (low < 0x80) {
                // The lower case can need fewer bytes than the source: the Kelvin sign U+212A
                // takes three and becomes a plain "k".
                out += static_cast<char>(low);
            } else if (low < 0x800) {
                out += static_cast<char>(0xC0 | (low >> 6));
                out += static_cast<char>(0x80 | (low & 0x3F));
            } else if (low < 0x10000) {
                out += static_cast<char>(0xE0 | (low >> 12));
                out += static_cast<char>(0x80 | ((low >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (low & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (low >> 18));
                out += static_cast<char>(0x80 | ((low >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((low >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (low & 0x3F));
            }
        }
        // Advances by the length that was read, which may differ from the length written.
        i += len;
    }
    return out;
}

// Bytes outside A to Z stay as they are, non-ASCII ones included. Provider names are matched with
// this, modes with the full Unicode mapping.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// "claude_code" is a second name for the pty mode, so "Claude_Code" and "PTY" give the same
// result. The error text shows the lower-cased form and not what the caller typed.
util::Result<protocol::SessionMode> session_mode(std::string_view mode) {
    const auto m = unicode_lower(mode);
    if (m == "pty" || m == "claude_code")
        return protocol::SessionMode::pty;
    if (m == "sdk")
        return protocol::SessionMode::sdk;
    return util::Error::msg("unknown session mode: " + m);
}

// Only an absent provider falls back to claude; an empty text is present and ends in the error.
util::Result<protocol::AgentProvider> agent_provider(const std::optional<std::string>& provider) {
    if (!provider)
        return protocol::AgentProvider::claude;
    const auto p = ascii_lower(*provider);
    if (p == "claude")
        return protocol::AgentProvider::claude;
    if (p == "codex")
        return protocol::AgentProvider::codex;
    if (p == "opencode")
        return protocol::AgentProvider::open_code;
    if (p == "openrouter")
        return protocol::AgentProvider::open_router;
    return util::Error::msg("unknown agent provider: " + p);
}

// Keeps three outcomes apart: absent text succeeds with an empty id, a valid text succeeds with
// the id, and a malformed one is an error. Callers test the outer result first and then pass the
// inner optional on as it is.
util::Result<std::optional<protocol::Uuid>> optional_id(const std::optional<std::string>& text) {
    if (!text)
        return std::optional<protocol::Uuid>{};
    auto id = parse_id(*text, "");
    if (!id)
        return id.error();
    return std::optional<protocol::Uuid>{*id};
}

constexpr std::string_view redirect_prefix = "redirect:";

bool is_redirect(const std::string& text) { return text.starts_with(redirect_prefix); }

// Follows a leader redirect: moves the app's connection to the address after "redirect:".
asio::awaitable<util::Result<void>> follow_redirect(AppState& state, std::string_view command,
                                                    const std::string& text) {
    // The caller must have checked is_redirect: substr throws on a text shorter than the nine
    // characters of the prefix. "redirect:box:9000" leaves "box:9000".
    std::string leader = text.substr(redirect_prefix.size());
    spdlog::info("{}: following redirect to leader leader={}", command, printable(leader));
    // Kept in a local so that the callable outlives the coroutine it starts. It can be unset, and
    // then the redirect becomes an error instead of a call on an empty function.
    auto reconnect = state.session_commands.leader_reconnect();
    if (!reconnect)
        co_return util::Error::msg("cannot follow the redirect to " + printable(leader) +
                                   ": reconnecting is not available");
    auto r = co_await reconnect(std::move(leader));
    co_return r;
}

// The text a waiting command ends with when its slot's sender went without a reply.
constexpr std::string_view channel_closed = "internal error: channel closed";

} // namespace

SessionTask new_session_cmd(CommandContext ctx, std::string working_dir, std::string mode,
                            std::optional<std::string> name,
                            std::optional<std::vector<std::string>> arguments,
                            std::optional<std::string> command,
                            std::optional<std::string> project_id,
                            std::optional<std::string> run_as_user,
                            std::optional<std::string> node_id, std::optional<std::uint16_t> cols,
                            std::optional<std::uint16_t> rows, std::optional<std::string> provider,
                            std::optional<std::string> resume_id, std::optional<bool> hidden,
                            std::optional<std::vector<std::string>> tags) {
    spdlog::info("new_session: creating session working_dir={} mode={}", printable(working_dir),
                 printable(mode));
    // All four arguments that need parsing are checked before a turn is taken, so a bad one fails
    // at once and neither waits behind another creation nor reaches the daemon.
    auto m = session_mode(mode);
    if (!m)
        co_return fail(m.error().message());
    auto p = agent_provider(provider);
    if (!p)
        co_return fail(p.error().message());
    auto project = optional_id(project_id);
    if (!project)
        co_return fail(project.error().message());
    auto node = optional_id(node_id);
    if (!node)
        co_return fail(node.error().message());
    // Built before the request, because the request moves `name` out. The provider stays absent
    // here when the caller named none, although the request itself then says claude.
    const NewSessionFixed fixed{working_dir, *m, name, provider ? std::optional(*p) : std::nullopt};
    const protocol::ClientMessage request = req::NewSession{working_dir,
                                                            *m,
                                                            std::move(name),
                                                            std::move(arguments),
                                                            std::move(command),
                                                            *project,
                                                            std::move(run_as_user),
                                                            *node,
                                                            cols,
                                                            rows,
                                                            *p,
                                                            std::move(resume_id),
                                                            hidden.value_or(false),
                                                            tags.value_or(std::vector<std::string>{})};

    // Our creations go one at a time, each waiting for the creation that its request fixed,
    // so a second one, or another client's, never takes over the first one's reply.
    auto& state = *ctx.state;
    // Held in a local until the coroutine ends, through the wait and a possible redirect. It looks
    // unused, but dropping it earlier would let the next creation replace the waiter while this
    // one still depends on it.
    auto turn = co_await state.session_commands.new_session_turn.enter();
    auto ex = co_await asio::this_coro::executor;
    // The second round exists for a redirect alone. Round 0 may end in `continue`; in round 1 the
    // test on `attempt` fails, so each path through the body returns.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto [tx, rx] = util::make_oneshot<util::Result<std::string>>(ex);
        // The waiter goes in before the request leaves, otherwise a quick answer could find nobody
        // waiting. Its sender is moved away, which is why each round makes a new pair.
        state.pending_new_session.put(std::move(tx), fixed);
        // The request is const and is serialised again here, so the second round sends the same
        // creation to the leader.
        auto sent = co_await send_now(state, request);
        if (!sent)
            co_return fail(sent.error().message());
        auto wait = rx.receive();
        auto reply =
            co_await util::with_deadline(std::move(wait), options_of(ctx).waits.new_session);
        // The reply has three layers. An empty outer one means the deadline passed, an empty
        // middle one that the sender went away without answering, and the innermost result holds
        // either the new session's text or the daemon's error.
        if (!reply)
            co_return fail("timed out waiting for session creation");
        std::string text;
        if (!*reply)
            text = channel_closed;
        else if (**reply)
            co_return CommandReply::success(boost::json::string(***reply));
        else
            text = (**reply).error().message();
        // A second redirect is not followed: its text goes back to the caller as the failure, so
        // two daemons pointing at each other cannot cause a loop.
        if (attempt == 0 && is_redirect(text)) {
            auto moved = co_await follow_redirect(state, "new_session", text);
            if (!moved)
                co_return fail(moved.error().message());
            continue;
        }
        co_return fail(std::move(text));
    }
    co_return fail(channel_closed.data()); // not reached: the second attempt always ends
}

SessionTask kill_session_cmd(CommandContext ctx, std::string session_id) {
    spdlog::info("kill_session session_id={}", printable(session_id));
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    // Taken from the parsed id and not from the caller's text, so different spellings of the same
    // id give one key for matching the reply.
    const std::string key = id->to_string();
    const protocol::ClientMessage request = req::KillSession{*id};

    // One termination at a time, each waiting for the reply about its own session.
    auto& state = *ctx.state;
    // A turn separate from the one for creations: a kill does not have to wait for a session that
    // is still being made. It is held through the retries and pauses below.
    auto turn = co_await state.session_commands.kill_session_turn.enter();
    auto ex = co_await asio::this_coro::executor;
    // Two independent allowances, one redirect and eight retries, so the request is sent at most 1
    // + 1 + 8 = 10 times. Each sending gets a full deadline of its own.
    bool may_redirect = true;
    int owner_retries = 0;
    for (;;) {
        auto [tx, rx] = util::make_oneshot<util::Result<void>>(ex);
        // Registered anew in each round, before sending, because the previous sender has been used
        // up by its answer.
        state.pending_kill_session.put(std::move(tx), key);
        auto sent = co_await send_now(state, request);
        if (!sent)
            co_return fail(sent.error().message());
        auto wait = rx.receive();
        auto reply =
            co_await util::with_deadline(std::move(wait), options_of(ctx).waits.kill_session);
        // A timeout ends the command at once; only an answer from the daemon can lead to another
        // round.
        if (!reply)
            co_return fail("timed out waiting for session kill");
        std::string text;
        if (!*reply)
            text = channel_closed;
        else if (**reply)
            co_return done();
        else
            text = (**reply).error().message();
        if (may_redirect && is_redirect(text)) {
            // Cleared before the move, so a later redirect falls through to the checks below and
            // is normally returned as the failure text.
            may_redirect = false;
            auto moved = co_await follow_redirect(state, "kill_session", text);
            if (!moved)
                co_return fail(moved.error().message());
            continue;
        }
        // Recognised by the wording of the daemon's error, so a change to that sentence on the
        // daemon's side would switch the retries off. The ninth such answer is handed to the
        // caller.
        if (text.find("owner is not known yet") != std::string::npos && owner_retries < 8) {
            ++owner_retries;
            spdlog::info("kill_session: owner not known yet, retrying after backoff "
                         "session_id={} attempt={}",
                         printable(session_id), owner_retries);
            // Waits without blocking the thread. Eight pauses add up to 1.2 seconds on top of the
            // time the answers take.
            asio::steady_timer pause(ex, 150ms);
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        co_return fail(std::move(text));
    }
}


// ---------------------------------------------------------------------------------------------
// Side channels

std::optional<std::string> relay_url_for_endpoint(const AppState& state,
                                                  const std::optional<std::string>& profile_name,
                                                  std::string_view endpoint_id) {
    // Without a profile name all profiles are searched, in their order. The first node with this
    // endpoint id decides, even when it has no relay URL: the search ends there and the result is
    // empty.
    for (const auto& profile : state.profiles()) {
        if (profile_name && profile.name != *profile_name)
            continue;
        for (const auto& node : profile.nodes)
            if (node.peer_endpoint_id && *node.peer_endpoint_id == endpoint_id)
                return node.peer_relay_url;
    }
    return std::nullopt;
}

util::Result<SideChannelTarget> side_channel_target(const AppState& state,
                                                    const std::optional<std::string>& node_address) {
    auto conn = state.require_connection();
    if (!conn)
        return conn.error();
    // One copy of the facts, so that address, token and TLS setting describe the same moment of
    // the same connection.
    const ConnectionFacts facts = (*conn)->facts();
    SideChannelTarget t;
    t.address = node_address ? *node_address : facts.address;
    // The cluster token is used only when another node is addressed and the connection has one.
    // Without a node address, or without a cluster token, the main connection's own token serves.
    t.token = node_address && facts.cluster_token ? *facts.cluster_token : facts.token;
    t.use_tls = facts.use_tls;
    // Set only for a tunnelled address with something after the prefix: "peer:abc" gives "abc", a
    // bare "peer:" gives none and so no relay lookup. It is a view into `t.address`, which must
    // stay unchanged until the lookup is done.
    std::optional<std::string_view> endpoint;
    const std::string_view a = t.address;
    if (a.starts_with("peer:") && a.size() > 5)
        endpoint = a.substr(5);
    else if (a.starts_with("tunnel:") && a.size() > 7)
        endpoint = a.substr(7);
    if (endpoint)
        t.relay_url = relay_url_for_endpoint(state, facts.profile_name, *endpoint);
    return t;
}

namespace {

// One request on a fresh side channel, made like the main connection (`env`), and its one
// reply, which must be a `Reply`.
template <class Reply>
asio::awaitable<util::Result<Reply>> side_exchange(ws::ConnectEnv env, SideChannelTarget target,
                                                   protocol::ClientMessage request,
                                                   std::string_view closed_text) {
    // The parameters are taken by value because the coroutine outlives the caller's expression.
    // `closed_text` is the exception, a view that has to stay valid across the awaits; the callers
    // pass string constants.
    auto channel = co_await ws::connect_side_channel(env, target.token, target.address,
                                                     std::nullopt, target.relay_url,
                                                     target.use_tls);
    if (!channel)
        co_return util::Error::msg(channel.error().message());
    auto sent = co_await ws::send_msg_raw(*channel->sink, request);
    if (!sent)
        co_return util::Error::msg(sent.error().joined());
    auto reply = co_await ws::recv_response(*channel->stream);
    if (!reply)
        co_return util::Error::msg(reply.error().message());
    // Reading worked but the stream ended with no response. That is kept apart from a read error,
    // and the caller's own wording is used for it.
    if (!*reply)
        co_return util::Error::msg(std::string(closed_text));
    // The expected type is tried first, then the daemon's error, whose message is passed on
    // unchanged. A response of another type is reported with its contents, since nothing more will
    // be read from this channel.
    if (auto* r = protocol::get_if<Reply>(&**reply))
        co_return std::move(*r);
    if (auto* e = protocol::get_if<msg::Error>(&**reply))
        co_return util::Error::msg(e->message);
    co_return util::Error::msg("unexpected response: " + protocol::debug_string(**reply));
}

constexpr std::string_view closed_before_response = "connection closed before response arrived";

} // namespace

SessionTask list_directory_cmd(CommandContext ctx, std::string path,
                               std::optional<std::string> node_address) {
    auto target = side_channel_target(*ctx.state, node_address);
    if (!target)
        co_return fail(target.error().message());
    // The path goes out as given; it names a place on the daemon's machine, so it is not resolved
    // or checked here.
    protocol::ClientMessage request = req::ListDirectory{std::move(path)};
    auto env = options_of(ctx).env;
    auto listing = co_await side_exchange<msg::DirectoryListing>(
        std::move(env), std::move(*target), std::move(request),
        "connection closed before listing arrived");
    if (!listing)
        co_return fail(listing.error().message());
    boost::json::object out;
    out["path"] = listing->path;
    out["parent"] = optional_text(listing->parent);
    boost::json::array entries;
    for (auto& e : listing->entries)
        entries.emplace_back(boost::json::string(e));
    out["entries"] = std::move(entries);
    co_return CommandReply::success(std::move(out));
}

SessionTask find_claude_processes_cmd(CommandContext ctx) {
    // With no node address the target is the daemon of the main connection. What it lists is
    // passed on whole: no process is filtered out here, whatever the command line says.
    auto target = side_channel_target(*ctx.state, std::nullopt);
    if (!target)
        co_return fail(target.error().message());
    protocol::ClientMessage request = req::ListProcesses{};
    auto env = options_of(ctx).env;
    auto list = co_await side_exchange<msg::ProcessList>(
        std::move(env), std::move(*target), std::move(request), closed_before_response);
    if (!list)
        co_return fail(list.error().message());
    boost::json::array out;
    for (auto& p : list->processes) {
        boost::json::object o;
        o["pid"] = p.pid;
        o["working_dir"] = optional_text(p.working_dir);
        o["cmdline"] = optional_text(p.cmdline);
        out.emplace_back(std::move(o));
    }
    co_return CommandReply::success(std::move(out));
}

// ---------------------------------------------------------------------------------------------
// Session export

ExportFolder export_folder(const Host& host) {
    // Both steps have to succeed, a home directory and a download directory found from it. If
    // either is missing, the temporary folder below is used and marked as shared.
    if (auto home = host.home())
        if (auto d = xdg_download_dir(host, *home))
            return {*d, false};
    auto tmp = host.env("TMPDIR");
    // An empty TMPDIR counts as unset and gives /tmp. The true flag makes write_export_file create
    // the file for its owner alone.
    return {tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp"), true};
}

namespace {

// Owns one descriptor and closes it on every way out of the scope. Copying is off, since two
// owners would close the same number twice, and the second close could hit a file opened in
// between. A negative value from a failed open may be stored; it is not closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// The final "/"-separated component of a name from outside, control characters as "_"; none
// for an empty one, "." and "..".
std::optional<std::string> safe_component(std::string_view name) {
    // Directory parts are dropped, so "../../x.txt" gives "x.txt" and cannot lead out of the
    // folder, while "logs/" leaves an empty name and gives none.
    const auto slash = name.rfind('/');
    std::string last(slash == std::string_view::npos ? name : name.substr(slash + 1));
    // The cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative, count as
    // below 0x20 and be replaced.
    for (char& c : last)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    if (last.empty() || last == "." || last == "..")
        return std::nullopt;
    return last;
}

// The error number is a parameter and not read from errno here, because cleanup calls may have
// changed errno by then.
util::Error write_error(int err) {
    return util::Error::msg(std::string("failed to write export file: ") + std::strerror(err));
}

// A single write may take only part of the data: of 10 bytes with 4 written, the view shrinks to
// the last 6 and the loop goes on. An interrupted call is repeated. On false, errno still holds
// the cause, which the caller must save before its next system call.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

util::Result<fs::path> write_export_file(const ExportFolder& folder, std::string_view name,
                                         std::string_view content) {
    const auto base = safe_component(name);
    if (!base)
        return util::Error::msg("export file name has no usable final component: " +
                                printable(name));
    // The later steps work relative to this descriptor, so creating, renaming and removing happen
    // in one directory even if the path is moved or replaced meanwhile. O_DIRECTORY makes the open
    // fail on anything else.
    const Fd dir(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return write_error(errno);
    // The whole content goes into a fresh private file first; only a complete file is named.
    const std::string tmp = fmt::format(".{}.{}.part", *base, protocol::new_uuid_v4().to_string());
    // In a shared folder only the owner may read the transcript. Elsewhere the umask decides: 0666
    // under a umask of 022 becomes 0644.
    const mode_t mode = folder.shared ? 0600 : 0666;
    {
        // O_EXCL refuses a name that already exists, a symbolic link included, so nothing that was
        // there before is written to. The inner scope closes the file before it is renamed.
        const Fd out(::openat(dir.get(), tmp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out.ok())
            return write_error(errno);
        // The flush comes before the rename, so that the final name is not given to content that
        // failed to reach the disk. A failed flush is treated like a failed write.
        if (!write_all(out.get(), content) || ::fsync(out.get()) != 0) {
            // Saved first, because unlinkat may overwrite errno and the message would then name
            // the wrong cause.
            const int err = errno;
            ::unlinkat(dir.get(), tmp.c_str(), 0);
            return write_error(err);
        }
    }
    // Renamed without replacing anything: a taken name gets the next " (n)".
    auto named = rename_unique(dir.get(), tmp, *base);
    if (!named) {
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return util::Error::msg("failed to write export file: " + named.error().message());
    }
    // The name that was really used, which can differ from `base` when that was taken. Callers
    // must report this path.
    return folder.path / *named;
}

SessionTask export_session_cmd(CommandContext ctx, std::string session_id) {
    spdlog::info("export_session session_id={}", printable(session_id));
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    auto target = side_channel_target(*ctx.state, std::nullopt);
    if (!target)
        co_return fail(target.error().message());
    protocol::ClientMessage request = req::ExportSession{*id};
    auto env = options_of(ctx).env;
    auto reply = co_await side_exchange<msg::SessionExport>(
        std::move(env), std::move(*target), std::move(request), closed_before_response);
    if (!reply)
        co_return fail(reply.error().message());
    const ExportFolder folder = export_folder(*ctx.host);
    // Made before the co_await, so that no lambda is held in the coroutine's frame.
    auto write =
        util::run_blocking([&folder, &reply](const std::atomic<bool>&) -> util::Result<fs::path> {
            return write_export_file(folder, reply->filename, reply->content);
        });
    // Writing and flushing run away from the event loop, which would otherwise stall. The work
    // refers to `folder` and `reply` in this frame, so it has to be awaited before either of them
    // goes out of scope.
    auto written = co_await std::move(write);
    if (!written)
        co_return fail(written.error().message());
    spdlog::info("export_session: wrote transcript path={}", printable(written->string()));
    co_return CommandReply::success(boost::json::string(written->string()));
}

// ---------------------------------------------------------------------------------------------
// Attachments

// A named namespace, not an anonymous one: the attachment read is held in the frames of the
// commands' coroutines, which have external linkage.
namespace session_detail {

std::string over_limit() {
    return fmt::format("attachment exceeds {} MB limit", attachment_limit / (1024 * 1024));
}

// Sends the bytes and waits for the daemon's answer to this request id.
asio::awaitable<util::Result<std::string>>
send_session_file(AppState& state, protocol::Uuid session, std::string filename,
                  protocol::Bytes data, std::chrono::steady_clock::duration limit) {
    // Both attachment commands pass through here, so this check covers them whatever they tested
    // earlier. Data of exactly the limit is accepted.
    if (data.size() > attachment_limit)
        co_return util::Error::msg(over_limit());
    // Comes before the waiter is registered, so a missing connection leaves nothing behind to
    // clean up.
    auto conn = state.require_connection();
    if (!conn)
        co_return conn.error();
    // A new id for each save. Waiters are found by it, so several attachments can be under way at
    // once and no turn is needed, unlike creating and killing.
    const std::string request_id = protocol::new_uuid_v4().to_string();
    auto [tx, rx] = util::make_oneshot<util::Result<std::string>>(co_await asio::this_coro::executor);
    // Registered before the request leaves, so the answer always finds its waiter.
    state.pending_session_files.insert(request_id, std::move(tx));
    const protocol::ClientMessage request =
        req::SaveSessionFile{session, request_id, std::move(filename), std::move(data)};
    auto sent = co_await queue_on(**conn, request, false);
    // Lets go of the connection before the wait begins. Otherwise a pending save would hold on to
    // it for the whole deadline, even after the app had moved to another one.
    conn = util::Error::msg("");
    if (!sent) {
        // No answer can come for a request that was not queued, so its waiter is taken out again;
        // otherwise the entry would stay in the map.
        state.pending_session_files.erase(request_id);
        co_return sent.error();
    }
    auto wait = rx.receive();
    // The limit counts from here, after queueing, so time spent waiting for room in the queue is
    // not part of it.
    auto reply = co_await util::with_deadline(std::move(wait), limit);
    if (!reply) {
        // After this a late answer finds no waiter under the id, and the caller has already been
        // told of the timeout.
        state.pending_session_files.erase(request_id);
        co_return util::Error::msg("timed out waiting for attachment to save");
    }
    if (!*reply) {
        state.pending_session_files.erase(request_id);
        co_return util::Error::msg("internal error: reply channel closed");
    }
    // Either the daemon's text or its error; reply_of turns both into a command reply.
    co_return std::move(**reply);
}

SessionTask reply_of(util::Result<std::string> r) {
    if (!r)
        co_return fail(r.error().message());
    co_return CommandReply::success(boost::json::string(*r));
}

// The final component of a local path as Rust's `file_name` gives it: trailing slashes and
// "." components do not count, and ".." has none.
std::optional<std::string> host_file_name(std::string_view path) {
    // "/a/b/./" loses its last slash, then ends in "." and is cut to "/a/b", which gives "b". Each
    // round shortens the path, so the loop ends.
    while (true) {
        // A lone "/" is kept by the size test; its last component is empty, so it has no name.
        while (path.size() > 1 && path.ends_with('/'))
            path.remove_suffix(1);
        const auto slash = path.rfind('/');
        std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // A bare "." without a slash has nothing before it to fall back on, so it goes to the test
        // below and gives none.
        if (last == "." && slash != std::string_view::npos) {
            path = path.substr(0, slash);
            continue;
        }
        if (last.empty() || last == "." || last == "..")
            return std::nullopt;
        return std::string(last);
    }
}

// An attachment read into memory: the final component of its path, without directories, and the
// bytes that were read.
struct HostFile {
    std::string name;
    protocol::Bytes data;
};

// Reads the attachment at `path`: never more than the limit plus one byte, so a file that
// grew after its size was checked is refused without being read whole.
util::Result<HostFile> read_host_file(const std::string& path) {
    auto cannot_read = [&](int err) {
        return util::Error::msg(fmt::format("cannot read {}: {}", path, std::strerror(err)));
    };
    // stat follows symbolic links, so a link to a regular file is accepted. These early checks
    // turn away folders, devices and oversized files before anything is opened or a buffer is
    // allocated.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return cannot_read(errno);
    if (!S_ISREG(st.st_mode))
        return util::Error::msg("not a file: " + path);
    if (static_cast<std::uint64_t>(st.st_size) > attachment_limit)
        return util::Error::msg(over_limit());
    auto name = host_file_name(path);
    if (!name)
        return util::Error::msg("file has no valid name: " + path);
    // Not blocking on a pipe put in its place meanwhile; checked again once open.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok())
        return cannot_read(errno);
    // Asks about the opened file and not the path, so the answer holds for what is read below even
    // if the path now leads elsewhere.
    if (::fstat(fd.get(), &st) != 0)
        return cannot_read(errno);
    if (!S_ISREG(st.st_mode))
        return util::Error::msg("not a file: " + path);
    HostFile out{std::move(*name), {}};
    // The extra byte tells a full file from one that is too long. A file of exactly the limit
    // leaves it unused and then reads 0; a longer one fills it and is refused after the loop.
    out.data.resize(static_cast<std::size_t>(attachment_limit) + 1);
    std::size_t got = 0;
    while (got < out.data.size()) {
        // A read may return less than asked for, so each one continues at `got` until the end of
        // the file or a full buffer.
        const auto n = ::read(fd.get(), out.data.data() + got, out.data.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return cannot_read(errno);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > attachment_limit)
        return util::Error::msg(over_limit());
    // Cuts the buffer to what was read, which can be less than the size from stat if the file
    // shrank meanwhile.
    out.data.resize(got);
    return out;
}

} // namespace session_detail
using namespace session_detail;

SessionTask save_session_file_cmd(CommandContext ctx, std::string session_id,
                                  std::string filename, std::string data_base64) {
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    // Refused by the length the text decodes to, before a second copy of it is made.
    if (base64_decoded_length(data_base64) > attachment_limit)
        co_return fail(over_limit());
    // Text that is not valid base64 fails here, before a connection is looked up or a waiter
    // registered.
    auto data = protocol::base64::decode(data_base64);
    if (!data)
        co_return fail("invalid base64 payload: " + data.error().message);
    auto r = co_await send_session_file(*ctx.state, *id, std::move(filename), std::move(*data),
                                        options_of(ctx).waits.save_session_file);
    co_return co_await reply_of(std::move(r));
}

SessionTask save_session_host_file_cmd(CommandContext ctx, std::string session_id,
                                       std::string host_path) {
    auto id = parse_session_id(session_id);
    if (!id)
        co_return fail(id.error().message());
    // Only a file the user dropped, pasted or picked: not any path the page names.
    if (!ctx.state->handed_paths.allows(host_path, HandedPaths::Use::read))
        co_return fail(HandedPaths::refusal(host_path));
    // Disk access runs away from the event loop. The lambda refers to `host_path`, a parameter
    // kept in this coroutine's frame, so it stays valid while the read is awaited.
    auto read = util::run_blocking(
        [&host_path](const std::atomic<bool>&) { return read_host_file(host_path); });
    auto file = co_await std::move(read);
    if (!file)
        co_return fail(file.error().message());
    // The daemon gets the file's own name, taken from the path by read_host_file, and not the
    // local directories.
    auto r =
        co_await send_session_file(*ctx.state, *id, std::move(file->name), std::move(file->data),
                                   options_of(ctx).waits.save_session_file);
    co_return co_await reply_of(std::move(r));
}

} // namespace zuvo::app::commands
