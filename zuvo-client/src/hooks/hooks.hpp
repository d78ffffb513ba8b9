// The hook commands agent sessions run (`internal name-session`, `internal stop`,
// `internal notify-state`): identity from the environment, their own short-lived connection.
#pragma once

#include "commands/session.hpp"
#include "grammar/cli.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace zuvo::client::hooks {

// How long a hook may wait on anything outside it: connecting, the reply, the payload.
struct HookLimits {
    std::chrono::milliseconds network{10000};
    std::chrono::milliseconds payload{5000};
};

boost::asio::awaitable<BodyResult> run_internal_action(const InternalAction& action, const Cli& cli,
                                                       Console& console, HookLimits limits = {});

} // namespace zuvo::client::hooks
