#pragma once
// Desktop notifications through the session bus's notification service, each shown and
// waited for on a thread of its own.

#include "commands/desktop.hpp"

#include <functional>

namespace zuvo::app::shell {

// Starts the notification's thread and returns at once. `activated` runs on that thread when
// the user activates the notification (the action "default"); never for a close or another
// action.
void show_notification(NotificationRequest request,
                       std::function<void(const std::string& target)> activated);

} // namespace zuvo::app::shell
