// Another program on the test's display, doing what the user's other programs and the window
// manager do to the app:
//   zuvo-app-x-helper own-clipboard URI...  owns the clipboard with these file addresses, as a
//       file manager's copy does ("owned" on standard output once it does), until it loses the
//       clipboard or is ended;
//   zuvo-app-x-helper close-window TITLE   asks every top-level window named TITLE to close, as
//       a window manager's close button does (exit status 1 when there is none);
//   zuvo-app-x-helper paste TITLE          gives the window named TITLE the keyboard focus and
//       presses Control+V on the X server's keyboard, as the user does.
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <string>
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

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "own-clipboard") == 0)
        return own_clipboard(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "close-window") == 0)
        return close_window(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "paste") == 0)
        return paste(argv[2]);
    std::fprintf(
        stderr,
        "usage: zuvo-app-x-helper own-clipboard URI... | close-window TITLE | paste TITLE\n");
    return 2;
}
