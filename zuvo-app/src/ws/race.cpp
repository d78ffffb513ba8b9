// The connection race: decisions in RaceState, timers and attempt tasks in try_connect_any.
#include "ws/race.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <list>

namespace zuvo::app::ws {

using namespace std::chrono_literals;

// The candidates are only stored here; start() filters them. One object serves one race, since
// seen_, tried_ and retried_sources_ grow through it and are not cleared.
RaceState::RaceState(std::vector<Candidate> candidates, RaceTimings timings, bool default_relay)
    : candidates_(std::move(candidates)), timings_(timings), default_relay_(default_relay) {}

// start() and redirect_step() share this list, so a redirect to a target whose key is already
// listed adds no further attempt.
bool RaceState::seen(const std::string& key) const {
    return std::find(seen_.begin(), seen_.end(), key) != seen_.end();
}

std::vector<AttemptStart> RaceState::start() {
    std::vector<std::pair<std::string, bool>> addresses;
    std::vector<std::pair<PeerNodeArg, bool>> peers;
    for (const auto& c : candidates_) {
        if (auto* a = std::get_if<AddressCandidate>(&c)) {
            auto key = candidate_key(c);
            if (!key) {
                tried_.push_back(fmt::format("{}: invalid address format", a->address));
                continue;
            }
            if (seen(*key))
                continue;
            // The first occurrence decides: a later duplicate is dropped together with its own
            // deferred flag.
            seen_.push_back(*key);
            addresses.emplace_back(a->address, a->deferred);
        } else {
            const auto& p = std::get<PeerCandidate>(c);
            // Dereferenced without a check, so this relies on candidate_key giving a key for every
            // peer candidate.
            auto key = *candidate_key(c);
            if (seen(key))
                continue;
            // Marked before the relay check, so a peer listed twice without a relay leaves one
            // line in tried_, not two.
            seen_.push_back(key);
            // Without a relay the peer path is not tried, and the addresses get no head start.
            if (!p.node.relay_url && !default_relay_) {
                tried_.push_back(fmt::format("{}: no tunnel relay is configured", key));
                continue;
            }
            peers.emplace_back(p.node, p.deferred);
        }
    }
    // Added to the address delays, so peers go first; only peers that passed the relay check
    // count. With the default timings, two peers start at 0 and 300 ms and two addresses at 600 +
    // 500 = 1100 ms and 1400 ms; if the second address is deferred, it starts at 9400 ms. With no
    // peers, the addresses start at 0 and 300 ms.
    const auto head_start = peers.empty() ? 0ms : timings_.address_head_start;
    std::vector<AttemptStart> out;
    std::int64_t n = 0;
    for (const auto& [node, deferred] : peers) {
        out.push_back({peer_label(node.id), node,
                       timings_.stagger * n + (deferred ? timings_.deferred : 0ms), true, false});
        // The counter runs on into the address loop, so both kinds share one stagger. A deferred
        // entry takes up a step like the others.
        ++n;
    }
    for (const auto& [address, deferred] : addresses) {
        out.push_back({address, address,
                       timings_.stagger * n + head_start + (deferred ? timings_.deferred : 0ms),
                       true, false});
        ++n;
    }
    return out;
}

// The retry keeps the source's label, so its outcome is matched against retried_sources_ under the
// same text.
AttemptStart RaceState::retry_source(const std::string& source) const {
    return AttemptStart{source, source, 0ms, false, false};
}

// Must be called once for each attempt that ended. An abnormal end leaves no line in tried_, does
// not touch the breaker and starts nothing; the race just has one attempt fewer to wait for.
RaceState::Decision RaceState::on_outcome(const std::string& label, const AttemptOutcome& outcome,
                                          CircuitBreaker& breaker, Clock::time_point now) {
    Decision d;
    switch (outcome.kind) {
    case AttemptOutcome::Kind::abnormal:
        break;
    case AttemptOutcome::Kind::success:
        breaker.record_success(label);
        d.won = true;
        break;
    case AttemptOutcome::Kind::redirect:
        redirect_step(label, outcome.redirect, breaker, now, d);
        break;
    case AttemptOutcome::Kind::failure:
        // Does something only when this label was a redirect target; an ordinary candidate that
        // fails leaves its line in tried_ and no mark in the breaker.
        failed_target_step(label, breaker, now, d);
        tried_.push_back(fmt::format("{}: {}", label, outcome.message));
        if (outcome.refused && !refusal_)
            refusal_ = outcome.message;
        break;
    }
    return d;
}

// Turns a redirect into at most one new attempt. If A redirects to B, B is started at once; if B
// then fails, failed_target_step finds A as its source and starts A again with
// prefer_leader=false. A broken B is skipped and A is retried directly.
void RaceState::redirect_step(const std::string& label, const RedirectError& r,
                              CircuitBreaker& breaker, Clock::time_point now, Decision& d) {
    const auto& target = r.leader_address;
    tried_.push_back(fmt::format("{}: redirected to {}", label, target));
    // The key is the raw target text, which is also the label of the attempt started below, so a
    // later failure finds its source. The first source is kept: if A and C both redirect to B, B's
    // failure retries A. This must precede the refused-target branch, which already does that
    // lookup.
    redirect_sources_.try_emplace(target, label);
    if (breaker.is_broken(target, now)) {
        // A source is retried at most once. Without this, a source that redirects again on its
        // retry could keep the race going round until the deadline.
        if (std::find(retried_sources_.begin(), retried_sources_.end(), label) !=
            retried_sources_.end())
            return;
        spdlog::info("ws: redirect target {} is circuit-broken ({}+ recent failures within {}s); "
                     "retrying source {} with prefer_leader=false",
                     printable(target), CircuitBreaker::threshold, CircuitBreaker::window.count(),
                     printable(label));
        retried_sources_.push_back(label);
        d.start.push_back(retry_source(label));
        return;
    }
    // A target that is no host and port, or whose host would change the URL, is not dialled:
    // it counts as a failed target at once.
    auto hp = parse_host_port(target);
    if (!hp || !is_valid_url_host(hp->first)) {
        // No host and port key can be built here, so the raw text is the key. A second redirect to
        // the same text does not count as another failure.
        if (seen(target))
            return;
        seen_.push_back(target);
        failed_target_step(target, breaker, now, d);
        tried_.push_back(
            fmt::format("{}: refused redirect target (not a host and port)", printable(target)));
        return;
    }
    // Built from the parsed parts, so spellings that parse alike count as one target, while the
    // label keeps the raw text that redirect_sources_ is keyed by.
    const auto key = fmt::format("{}:{}", hp->first, hp->second);
    if (seen(key))
        return;
    seen_.push_back(key);
    d.start.push_back(AttemptStart{target, target, 0ms, true, r.over_tls});
}

void RaceState::failed_target_step(const std::string& label, CircuitBreaker& breaker,
                                   Clock::time_point now, Decision& d) {
    auto it = redirect_sources_.find(label);
    if (it == redirect_sources_.end())
        return;
    const auto source = it->second;
    // Recorded before the retry check, so a target's failure counts even when its source has
    // already had its retry.
    breaker.record_failure(label, now);
    if (std::find(retried_sources_.begin(), retried_sources_.end(), source) !=
        retried_sources_.end())
        return;
    spdlog::info("ws: redirect target {} unreachable - retrying source {} with prefer_leader=false",
                 printable(label), printable(source));
    retried_sources_.push_back(source);
    d.start.push_back(retry_source(source));
}

// The cast cuts off fractions: 45000 ms reads as 45s, 1500 ms as 1s.
void RaceState::on_deadline() {
    tried_.push_back(
        fmt::format("connection race timed out after {}s",
                    std::chrono::duration_cast<std::chrono::seconds>(timings_.deadline).count()));
}

// Lines stand in the order the events came in, joined without a trailing newline. With nothing
// tried, the text ends right after "Tried:".
std::string RaceState::failure_text() const {
    std::string lines;
    for (const auto& t : tried_) {
        if (!lines.empty())
            lines += '\n';
        lines += "  - " + t;
    }
    return "failed to connect to any cluster node.\nTried:\n" + lines;
}

// ---------------------------------------------------------------------------------------------
// The driver

namespace {

// Errors come back as values instead of exceptions, so the race loop can look at the error code of
// a receive itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Named rather than a brace temporary inside co_await expressions, which g++ 12 mishandles.
const boost::system::error_code no_error;

// The connection is set only together with a success outcome; try_connect_any relies on that when
// it dereferences it for the winner.
struct Ended {
    std::string label;
    AttemptOutcome outcome;
    std::optional<Connection> connection;
};

using Results =
    asio::experimental::channel<void(boost::system::error_code, std::shared_ptr<Ended>)>;

// The references stay valid because the awaiting coroutine owns the values in its frame. The delay
// is waited out in here, so an attempt that has not dialled yet already counts as running and can
// be cancelled.
asio::awaitable<ConnectResult<Connection>> run_attempt(const ConnectEnv& env, const AttemptStart& a,
                                                       const std::string& token,
                                                       const std::optional<std::string>& name,
                                                       bool use_tls) {
    if (a.delay > 0ms) {
        asio::steady_timer timer(co_await asio::this_coro::executor, a.delay);
        co_await timer.async_wait(asio::use_awaitable);
    }
    if (auto* node = std::get_if<PeerNodeArg>(&a.target)) {
        if (!env.connect_peer)
            co_return ConnectError(util::Error::msg("peer connections are not available"));
        // A relay named by the node takes precedence over the default one.
        co_return co_await env.connect_peer(
            token, node->id, name, node->relay_url ? node->relay_url : env.default_relay_url,
            a.prefer_leader);
    }
    auto hp = parse_host_port(std::get<std::string>(a.target));
    if (!hp)
        co_return ConnectError(util::Error::msg("invalid address format"));
    co_return co_await connect_and_auth_with_redirect(env, name, hp->first, token, hp->second,
                                                      use_tls || a.require_tls, a.prefer_leader);
}

} // namespace

asio::awaitable<ConnectResult<std::pair<std::string, Connection>>>
try_connect_any(ConnectEnv env, std::vector<Candidate> candidates, std::string token,
                std::optional<std::string> client_name, bool use_tls, RaceTimings timings) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    RaceState race(std::move(candidates), timings, env.default_relay_url.has_value());
    // When 16 results are waiting, a further attempt suspends in its send until the race takes
    // one, so no outcome is lost.
    auto results = std::make_shared<Results>(ex, 16);
    // The signals outlive the race: each attempt's completion handler keeps them alive.
    auto signals = std::make_shared<std::list<asio::cancellation_signal>>();
    // Counts attempts whose result has not been taken yet, delayed ones included. The race is lost
    // when it reaches zero.
    std::size_t running = 0;

    auto spawn = [&](AttemptStart a) {
        ++running;
        // A list, because the attempts hold slots into these signals and adding more must not move
        // the earlier ones.
        auto& signal = signals->emplace_back();
        // Captures nothing and takes everything by value: the coroutine outlives this local
        // lambda, so captures would dangle after the first suspension.
        auto body = [](ConnectEnv env, AttemptStart a, std::string token,
                       std::optional<std::string> name, bool use_tls,
                       std::shared_ptr<Results> results) -> asio::awaitable<void> {
            auto ended = std::make_shared<Ended>();
            ended->label = a.label;
            try {
                auto r = co_await run_attempt(env, a, token, name, use_tls);
                if (r) {
                    ended->outcome = AttemptOutcome::success();
                    ended->connection = std::move(*r);
                } else if (r.error().redirect) {
                    ended->outcome = AttemptOutcome::redirected(*r.error().redirect);
                } else {
                    ended->outcome =
                        AttemptOutcome::failure(r.error().message(), r.error().refusal.has_value());
                }
            } catch (const boost::system::system_error& e) {
                if (e.code() == asio::error::operation_aborted)
                    throw; // cancelled with the race: nobody waits for it
                ended->outcome = AttemptOutcome::abnormal();
            } catch (...) {
                ended->outcome = AttemptOutcome::abnormal();
            }
            // An outcome must be sent even after an unexpected exception; otherwise running would
            // not drop and the race would wait for its deadline.
            co_await results->async_send(no_error, std::move(ended), asio::use_awaitable);
        };
        asio::co_spawn(
            ex, body(env, std::move(a), token, client_name, use_tls, results),
            asio::bind_cancellation_slot(signal.slot(), [signals](std::exception_ptr) {}));
    };
    // Cancels the attempts first, then closes the channel, so one suspended in its send is
    // released too.
    auto stop_all = [&] {
        for (auto& s : *signals)
            s.emit(asio::cancellation_type::terminal);
        results->close();
    };

    for (auto& a : race.start())
        spawn(std::move(a));
    // One expiry for the whole race: waiting on it again in each round does not restart it. If
    // start() gave no attempts, the loop is skipped and the race fails at once.
    asio::steady_timer deadline(ex, timings.deadline);

    while (running > 0) {
        // Whichever completes first cancels the other wait; index 0 is a result, index 1 the
        // deadline.
        auto next = co_await (results->async_receive(use_tuple) || deadline.async_wait(use_tuple));
        if (next.index() == 1) {
            stop_all();
            race.on_deadline();
            ConnectError late(util::Error::msg(race.failure_text()));
            late.refusal = race.refusal();
            co_return late;
        }
        auto [ec, ended] = std::get<0>(std::move(next));
        if (ec || !ended)
            break;
        --running;
        auto d = race.on_outcome(ended->label, ended->outcome, env.circuit_breaker(), env.clock());
        if (d.won) {
            stop_all();
            co_return std::pair{ended->label, std::move(*ended->connection)};
        }
        // Added before running is tested again, so a last failure that brings a retry keeps the
        // race alive.
        for (auto& a : d.start)
            spawn(std::move(a));
    }
    stop_all();
    ConnectError failed(util::Error::msg(race.failure_text()));
    failed.refusal = race.refusal();
    co_return failed;
}

} // namespace zuvo::app::ws
