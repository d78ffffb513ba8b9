// Anchor of bench/app_bench.mjs: a bare WebKitGTK window showing a static page, with the same
// start-up measures as the app, printed on stdout: the first frame drawn after the page loaded,
// and the page's content on the screen (two animation frames after its load, awaited through
// the same evaluate path as the app's marks); a static page is fully drawn with its content.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

const auto started = std::chrono::steady_clock::now();
bool logged = false;

long long ms_since_start() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
}

void after_paint(GdkFrameClock* clock, gpointer) {
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(after_paint), nullptr);
    std::printf("first paint %lld ms after start\n", ms_since_start());
    std::fflush(stdout);
}

void content_shown(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                        result, &error);
    const long long ms = ms_since_start();
    if (error) {
        std::fprintf(stderr, "bare: %s\n", error->message);
        g_error_free(error);
        return;
    }
    g_object_unref(v);
    std::printf("first content %lld ms after start\nfully drawn %lld ms after start\n", ms, ms);
    std::fflush(stdout);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    if (event != WEBKIT_LOAD_FINISHED || logged)
        return;
    logged = true;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), nullptr);
    gtk_widget_queue_draw(GTK_WIDGET(window));
    webkit_web_view_call_async_javascript_function(
        view,
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return "
        "true;",
        -1, nullptr, nullptr, "bare-marks", nullptr, content_shown, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0); // as the app does
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><head><title>bare</title></head>"
                              "<body><h1>A static page</h1><p>Nothing else.</p></body></html>",
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
