/*
 * Wraps a function in a one-shot GLib source on the default main context: the heap copy made here
 * belongs to the source, which runs it once and then frees it through the destroy callback.
 */
#include "shell/main_thread.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>

namespace zuvo::app::shell {

namespace {

gboolean run_once(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    // Exceptions are bugs; they stop here instead of unwinding through GLib.
    try {
        (*fn)();
    } catch (const std::exception& e) {
        spdlog::error("shell: main-thread job failed: {}", e.what());
    }
    // Removing the source is what makes the job run only once and triggers destroy().
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void post(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)),
                    destroy);
}

void post_idle(std::function<void()> fn, unsigned delay_ms) {
    auto* data = new std::function<void()>(std::move(fn));
    if (delay_ms == 0)
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, data, destroy);
    else
        g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, delay_ms, run_once, data, destroy);
}

} // namespace zuvo::app::shell
