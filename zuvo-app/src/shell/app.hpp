#pragma once
// The desktop app's start-up and its window: GTK 3, one WebKitGTK 4.1 web view showing the
// embedded user interface from the app's own URI scheme, the command bridge, the event sink,
// single instance and deep links through GApplication, and desktop notifications.

#include "shell/plugins.hpp"
#include "ws/event_sink.hpp"

#include <functional>
#include <memory>

namespace zuvo::app::shell {

struct RunOptions {
    // Lets WebKitWebDriver drive the window. Only the test executable sets it: the release
    // program has no way to turn it on.
    bool automation = false;
    // Offers WebGL to the page on a software GL too, so that a test build can measure the
    // terminals' WebGL renderer on a machine without a GPU. The release program never sets it.
    bool webgl_without_gpu = false;
    // Adds the plug-in operations of a test build (names "plugin:test|…").
    std::function<void(Plugins& plugins, EventSink& sink)> add_plugins;
    // Answers the page's dialogs in place of the native ones (a test build answers them
    // without a display); none: the GTK dialogs.
    ShowDialog show_dialog;
};

// The whole start-up; returns the process's exit status when the window loop ends.
int run(int argc, char** argv, const RunOptions& options = {});

} // namespace zuvo::app::shell
