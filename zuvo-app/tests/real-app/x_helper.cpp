// Another program on the test's display, doing what the user's other programs and the window
// manager do to the app:
//   zuvo-app-x-helper own-clipboard URI...  owns the clipboard with these file addresses, as a
//       file manager's copy does ("owned" on standard output once it does), until it loses the
//       clipboard or is ended;
//   zuvo-app-x-helper close-window TITLE   asks every top-level window named TITLE to close, as
//       a window manager's close button does (exit status 1 when there is none);
//   zuvo-app-x-helper paste TITLE          gives the window named TITLE the keyboard focus and
//       presses Control+V on the X server's keyboard, as the user does;
//   zuvo-app-x-helper drag TITLE X1 Y1 X2 Y2  presses the X server's first mouse button at X1,Y1
//       of the window named TITLE, moves the pointer to X2,Y2 of it and releases it there, as
//       the user drags;
//   zuvo-app-x-helper offer-drag TITLE X Y URI...  drags these file addresses (text/uri-list)
//       from a small window of its own, as a file manager does, and drops them at X,Y of the
//       window named TITLE (exit status 1 when the drop was refused or did not end).
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> uris;

void offer(GtkClipboard*, GtkSelectionData* out, guint info, gpointer) {
    std::string text = info == 0 ? "copy" : "";
    for (const auto& u : uris) {
        if (!text.empty())
            text += info == 1 ? "\r\n" : "\n";
        text += u;
    }
    if (info == 1)
        text += "\r\n";
    gtk_selection_data_set(out, gtk_selection_data_get_target(out), 8,
                           reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
}

int own_clipboard(int argc, char** argv) {
    gtk_init(&argc, &argv);
    for (int i = 2; i < argc; ++i)
        uris.emplace_back(argv[i]);
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 0},
        {const_cast<gchar*>("text/uri-list"), 0, 1},
        {const_cast<gchar*>("UTF8_STRING"), 0, 2},
    };
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(
            cb, targets, G_N_ELEMENTS(targets), offer,
            +[](GtkClipboard*, gpointer) { gtk_main_quit(); }, nullptr))
        return 1;
    std::printf("owned\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

bool named(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (!XFetchName(d, w, &name) || !name)
        return false;
    const bool same = std::strcmp(name, title) == 0;
    XFree(name);
    return same;
}

int close_windows(Display* d, Window parent, const char* title, Atom protocols, Atom del) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned n = 0;
    int closed = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &n))
        return 0;
    for (unsigned i = 0; i < n; ++i) {
        if (named(d, children[i], title)) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = children[i];
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(del);
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, children[i], False, NoEventMask, &e);
            ++closed;
        }
        closed += close_windows(d, children[i], title, protocols, del);
    }
    if (children)
        XFree(children);
    return closed;
}

int close_window(const char* title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 2;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    const int closed = close_windows(d, DefaultRootWindow(d), title, protocols, del);
    XSync(d, False);
    XCloseDisplay(d);
    return closed > 0 ? 0 : 1;
}

Window find_window(Display* d, Window parent, const char* title) {
    Window root = 0, up = 0, found = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &n))
        return 0;
    for (unsigned i = 0; i < n && !found; ++i)
        found = named(d, children[i], title) ? children[i] : find_window(d, children[i], title);
    if (children)
        XFree(children);
    return found;
}

int paste(const char* title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 2;
    const Window w = find_window(d, DefaultRootWindow(d), title);
    if (!w) {
        XCloseDisplay(d);
        return 1;
    }
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}

// Where X,Y of the window named `title` lies on the screen; false without such a window.
bool screen_point(Display* d, const char* title, int x, int y, int& sx, int& sy) {
    const Window w = find_window(d, DefaultRootWindow(d), title);
    Window child = 0;
    return w && XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &sx, &sy, &child);
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The user's drag on the X server's mouse: press at (x1, y1) of the screen, move in small steps
// (a drag starts only once the pointer moved a few pixels, and each program sees the motion
// in time), rest on (x2, y2) for the target to answer, and release there.
void glide(Display* d, int x1, int y1, int x2, int y2) {
    XTestFakeMotionEvent(d, -1, x1, y1, CurrentTime);
    XSync(d, False);
    pause_ms(150);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    pause_ms(150);
    constexpr int steps = 25;
    for (int i = 1; i <= steps; ++i) {
        XTestFakeMotionEvent(d, -1, x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps,
                             CurrentTime);
        XSync(d, False);
        pause_ms(30);
    }
    for (int i = 0; i < 4; ++i) {
        XTestFakeMotionEvent(d, -1, x2 + (i % 2), y2, CurrentTime);
        XSync(d, False);
        pause_ms(150);
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

int drag(const char* title, int x1, int y1, int x2, int y2) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 2;
    int sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
    if (!screen_point(d, title, x1, y1, sx1, sy1) || !screen_point(d, title, x2, y2, sx2, sy2)) {
        XCloseDisplay(d);
        return 1;
    }
    glide(d, sx1, sy1, sx2, sy2);
    XCloseDisplay(d);
    return 0;
}

// The drag source: a small window away from the others' corner, offering the addresses as a
// URI list; the mouse is driven from another thread while GTK runs the drag here.
struct Offer {
    std::string title;
    int x = 0, y = 0;
    bool failed = false;
    bool ended = false;
};

Offer drag_offer;

// Once the source window is on the screen: from its middle to the drop point.
gboolean start_glide(GtkWidget* window, GdkEvent*, gpointer) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    std::thread([x, y] {
        pause_ms(200);
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return;
        int to_x = 0, to_y = 0;
        if (screen_point(d, drag_offer.title.c_str(), drag_offer.x, drag_offer.y, to_x, to_y))
            glide(d, x + 50, y + 50, to_x, to_y);
        XCloseDisplay(d);
    }).detach();
    return FALSE;
}

int offer_drag(int argc, char** argv) {
    XInitThreads();
    gtk_init(&argc, &argv);
    drag_offer.title = argv[2];
    drag_offer.x = std::atoi(argv[3]);
    drag_offer.y = std::atoi(argv[4]);
    for (int i = 5; i < argc; ++i)
        uris.emplace_back(argv[i]);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "zuvo-app-x-helper drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    gtk_window_move(GTK_WINDOW(window), area.x + area.width - 120, area.y + area.height - 120);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, G_N_ELEMENTS(targets), GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                    guint, gpointer) {
                         std::vector<gchar*> list;
                         for (auto& u : uris)
                             list.push_back(u.data());
                         list.push_back(nullptr);
                         gtk_selection_data_set_uris(data, list.data());
                     }),
                     nullptr);
    g_signal_connect(box, "drag-failed",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
                         drag_offer.failed = true;
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                         drag_offer.ended = true;
                         gtk_main_quit();
                     }),
                     nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(start_glide), nullptr);
    // A drop that never ends ends the helper all the same.
    g_timeout_add_seconds(
        15,
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return drag_offer.ended && !drag_offer.failed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "own-clipboard") == 0)
        return own_clipboard(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "close-window") == 0)
        return close_window(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "paste") == 0)
        return paste(argv[2]);
    if (argc == 7 && std::strcmp(argv[1], "drag") == 0)
        return drag(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                    std::atoi(argv[6]));
    if (argc >= 6 && std::strcmp(argv[1], "offer-drag") == 0)
        return offer_drag(argc, argv);
    std::fprintf(stderr, "usage: zuvo-app-x-helper own-clipboard URI... | close-window TITLE | "
                         "paste TITLE | drag TITLE X1 Y1 X2 Y2 | offer-drag TITLE X Y URI...\n");
    return 2;
}
