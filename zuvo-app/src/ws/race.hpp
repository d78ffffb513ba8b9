// The connection race: one attempt per distinct candidate, staggered, leader redirects followed
// inside the race, the first authenticated connection wins. `RaceState` makes every decision
// from the events it is given; `try_connect_any` only runs timers and attempts.
#pragma once

#include "ws/address.hpp"
#include "ws/breaker.hpp"
#include "ws/client.hpp"

#include <chrono>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace zuvo::app::ws {

struct RaceTimings {
    std::chrono::milliseconds stagger{300};
    std::chrono::milliseconds address_head_start{500}; // when a peer attempt runs too
    std::chrono::milliseconds deferred{8000};
    std::chrono::milliseconds deadline{45000};
};

// One attempt to start: an address text or a peer node, after `delay`.
struct AttemptStart {
    std::string label; // the address text, or "peer:{id}"
    std::variant<std::string, PeerNodeArg> target;
    std::chrono::milliseconds delay{0};
    bool prefer_leader = true;
    // Only over TLS: the attempt follows a redirect that arrived over TLS.
    bool require_tls = false;
    friend bool operator==(const AttemptStart&, const AttemptStart&) = default;
};

// How one attempt ended, as the race sees it.
struct AttemptOutcome {
    enum class Kind { success, redirect, failure, abnormal };
    Kind kind = Kind::failure;
    RedirectError redirect; // for `redirect`
    std::string message;    // for `failure`: the outermost error message
    bool refused = false;   // for `failure`: the daemon refused the token

    static AttemptOutcome success() { return {Kind::success, {}, {}}; }
    static AttemptOutcome failure(std::string m, bool refused = false) {
        return {Kind::failure, {}, std::move(m), refused};
    }
    static AttemptOutcome redirected(RedirectError r) { return {Kind::redirect, std::move(r), {}}; }
    static AttemptOutcome abnormal() { return {Kind::abnormal, {}, {}}; }
};

class RaceState {
public:
    using Clock = std::chrono::steady_clock;

    // `default_relay`: whether peers that name no relay can be reached through a default one.
    RaceState(std::vector<Candidate> candidates, RaceTimings timings = {},
              bool default_relay = true);

    // The start phase: the first attempts with their delays (unreadable addresses, and peers
    // without any relay to reach them through, only leave a line in `tried`).
    std::vector<AttemptStart> start();

    struct Decision {
        bool won = false;
        std::vector<AttemptStart> start; // attempts to add, at once
    };
    // One attempt ended. The breaker is fed and consulted here.
    Decision on_outcome(const std::string& label, const AttemptOutcome& outcome,
                        CircuitBreaker& breaker, Clock::time_point now);

    // The deadline passed: adds the time-out line.
    void on_deadline();

    // "failed to connect to any cluster node.\nTried:\n  - …"
    std::string failure_text() const;

    // The first refusal of the token by a daemon ("authentication failed: {reason}"), if any.
    const std::optional<std::string>& refusal() const { return refusal_; }

    const std::vector<std::string>& tried() const { return tried_; }
    const std::vector<std::string>& seen() const { return seen_; }

private:
    void redirect_step(const std::string& label, const RedirectError& r, CircuitBreaker& breaker,
                       Clock::time_point now, Decision& d);
    void failed_target_step(const std::string& label, CircuitBreaker& breaker,
                            Clock::time_point now, Decision& d);
    AttemptStart retry_source(const std::string& source) const;
    bool seen(const std::string& key) const;

    std::vector<Candidate> candidates_;
    RaceTimings timings_;
    bool default_relay_ = true;
    std::vector<std::string> tried_;
    std::vector<std::string> seen_;
    std::map<std::string, std::string> redirect_sources_;
    std::vector<std::string> retried_sources_;
    std::optional<std::string> refusal_;
};

// Races the candidates; the winner's label and connection, or the error of `failure_text`
// (with the first refusal of the token as its `refusal`).
// Attempts run on the caller's executor (a strand when it has several threads); when the race
// returns, every attempt still running has been cancelled.
asio::awaitable<ConnectResult<std::pair<std::string, Connection>>>
try_connect_any(ConnectEnv env, std::vector<Candidate> candidates, std::string token,
                std::optional<std::string> client_name, bool use_tls, RaceTimings timings = {});

} // namespace zuvo::app::ws
