/*
 * Shows each desktop notification from a detached thread, which then waits for the user's
 * response. The thread opens its own bus connection, subscribes to the service's signals, sends
 * the notification and runs a private main loop until a matching signal or the loss of the
 * connection ends it. The signal handlers report through a struct on that thread's stack; they run
 * in the same thread's loop, so it needs no lock. The wait has no time limit.
 */
#include "shell/notifications.hpp"

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <thread>

namespace zuvo::app::shell {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";

struct Wait {
    guint32 id = 0;
    bool known = false; // the id is known once Notify has answered
    bool activated = false;
    GMainLoop* loop = nullptr;
};

// Reads one signal of the service: acts on the first ActionInvoked or NotificationClosed that
// carries this notification's id; skips everything else.
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
               GVariant* body, gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    if (!wait->known)
        return;
    guint32 id = 0;
    if (g_strcmp0(member, "ActionInvoked") == 0) {
        // The type is checked first because g_variant_get requires the value to match its format
        // string.
        if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(us)")))
            return;
        const gchar* key = nullptr;
        // "&s" borrows the string from `body`, so the key is not freed here and is valid only
        // while `body` is.
        g_variant_get(body, "(u&s)", &id, &key);
        if (id != wait->id)
            return;
        // Another action's key still ends the wait below, but leaves `activated` false.
        wait->activated = g_strcmp0(key, "default") == 0;
    } else if (g_strcmp0(member, "NotificationClosed") == 0) {
        if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)")))
            return;
        guint32 reason = 0;
        // The reason is read only because the signal carries it; every kind of close ends the wait
        // alike.
        g_variant_get(body, "(uu)", &id, &reason);
        if (id != wait->id)
            return;
    } else {
        return;
    }
    g_main_loop_quit(wait->loop);
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    // Without a connection no further signal can come, so the thread would otherwise wait for
    // good.
    g_main_loop_quit(static_cast<Wait*>(data)->loop);
}

std::string executable_name() {
    gchar* link = g_file_read_link("/proc/self/exe", nullptr);
    if (!link)
        return "zuvo-app";
    gchar* base = g_path_get_basename(link);
    std::string name = base;
    g_free(base);
    g_free(link);
    return name;
}

void notification_thread(NotificationRequest req,
                         std::function<void(const std::string&)> activated) {
    GMainContext* context = g_main_context_new();
    // Must come before the connection and the subscription: GDBus delivers signals to the context
    // that is the thread's default when they are set up.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = nullptr;
    Wait wait;
    wait.loop = g_main_loop_new(context, FALSE);

    // A connection of this notification's own, so that its signals are read on this thread.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // The second call runs only when the first succeeded, so `error` is still null, as GLib
    // demands of an error it is to fill.
    if (address)
        bus = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    g_free(address);

    guint subscription = 0;
    GVariant* reply = nullptr;
    if (bus) {
        // Subscribed before the notification is shown, so that a quick answer is not missed.
        subscription =
            g_dbus_connection_signal_subscribe(bus, service, service, nullptr, path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &wait, nullptr);
        g_signal_connect(bus, "closed", G_CALLBACK(on_closed), &wait);
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (req.silent)
            g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
        // The key "default" is the one on_signal compares with.
        const gchar* actions[] = {"default", "Open", nullptr};
        // Notification services read the body as markup: agent and session text in it is
        // escaped, so it shows as written and cannot carry links or images.
        gchar* body = g_markup_escape_text(req.body.c_str(), -1);
        // The 0 replaces no earlier notification and the -1 after the hints leaves the display
        // time to the service. The floating variant is consumed by the call, and the hints builder
        // by g_variant_new, so neither is freed here.
        reply = g_dbus_connection_call_sync(
            bus, service, path, service, "Notify",
            g_variant_new("(susss^asa{sv}i)", executable_name().c_str(), 0u, "", req.title.c_str(),
                          body, actions, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        g_free(body);
    }
    if (!reply) {
        spdlog::error("failed to show native notification: {}",
                      error ? error->message : "no session bus");
    } else {
        g_variant_get(reply, "(u)", &wait.id);
        g_variant_unref(reply);
        // Signals that arrived during the call above were queued on this context; they are handled
        // only once the loop runs, when the id is set.
        wait.known = true;
        g_main_loop_run(wait.loop);
        if (wait.activated)
            activated(req.target);
    }
    if (error)
        g_error_free(error);
    // Both handlers hold the address of `wait`, so they are detached before it goes out of scope.
    if (bus) {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_signal_handlers_disconnect_by_data(bus, &wait);
        g_object_unref(bus);
    }
    g_main_loop_unref(wait.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

} // namespace

void show_notification(NotificationRequest request,
                       std::function<void(const std::string&)> activated) {
    try {
        // Starting a thread can throw std::system_error when resources run out; the notification
        // is then logged and dropped.
        std::thread(notification_thread, std::move(request), std::move(activated)).detach();
    } catch (const std::system_error& e) {
        spdlog::error("failed to show native notification: {}", e.what());
    }
}

} // namespace zuvo::app::shell
