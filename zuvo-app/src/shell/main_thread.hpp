#pragma once
// The GTK main thread owns every window and web-view call. Work from other threads is posted
// here; these two functions are safe from any thread.

#include <functional>

namespace zuvo::app::shell {

// Runs `fn` on the main loop at default priority (before input-idle work such as batches).
void post(std::function<void()> fn);

// Runs `fn` on the main loop when it is idle (after input and drawing), or after `delay_ms`.
void post_idle(std::function<void()> fn, unsigned delay_ms = 0);

} // namespace zuvo::app::shell
