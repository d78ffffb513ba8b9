// What the terminal session commands keep in the shared state: the facts of the live
// connection they read, the turns through the reply slots that carry no request identity, and
// the way to the cluster leader when the daemon redirects.
#pragma once

#include "state/turnstile.hpp"

#include <zuvo/protocol/session.hpp>
#include <zuvo/util/error.hpp>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zuvo::app {

// Where and how the live connection was made.
struct ConnectionFacts {
    std::string address; // "host:port", "peer:{id}" or "tunnel:{id}"
    std::string token;
    std::optional<std::string> cluster_token; // learned when the connection was made
    std::optional<std::string> profile_name;
    // Direct dials made for this connection (leader moves, side channels) use TLS only: the
    // profile or the user asked for TLS, or the connection itself is encrypted (TLS or the
    // peer tunnel), which is never given up for a plain one.
    bool use_tls = false;
};

// What our creation in flight fixed in its request. The daemon's `session_created` does not name
// the request it answers, and it may expand the working directory ("~/x" to "/home/u/x", a
// relative "x" against its own folder), so a creation is recognised by these.
struct NewSessionFixed {
    std::string working_dir;
    protocol::SessionMode mode = protocol::SessionMode::pty;
    std::optional<std::string> name{};
    std::optional<protocol::AgentProvider> provider{};
};

// Whether `session` can be the one created for `fixed`: the same mode, name and provider where
// the request named them, and a working directory that is the one sent or its expansion (the
// same text, or a path that ends with the folders the request named). A request for "~" alone
// or "." fixes no folder.
bool answers(const NewSessionFixed& fixed, const protocol::SessionInfo& session);

class SessionCommandState {
public:
    // Moves the app's connection to the cluster leader at the given address.
    using LeaderReconnect =
        std::function<boost::asio::awaitable<util::Result<void>>(std::string leader)>;

    // Our own creations, and our own terminations, go one at a time.
    Turnstile new_session_turn;
    Turnstile kill_session_turn;

    void set_leader_reconnect(LeaderReconnect f) {
        std::lock_guard lock(mutex_);
        reconnect_ = std::move(f);
    }
    // Nothing until the connection code sets it.
    LeaderReconnect leader_reconnect() const {
        std::lock_guard lock(mutex_);
        return reconnect_;
    }

private:
    mutable std::mutex mutex_;
    LeaderReconnect reconnect_;
};

} // namespace zuvo::app
