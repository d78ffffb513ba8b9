#pragma once
// What the app's commands need of the desktop around them: notifications and the main window.
// The GTK shell implements it; tests pass a fake.

#include <string>
#include <vector>

namespace zuvo::app {

struct NotificationRequest {
    std::string title;
    std::string body;
    std::string target; // handed back unchanged when the notification is activated
    bool silent = false;
};

class Desktop {
public:
    virtual ~Desktop();
    // Shows the notification on a thread of its own and returns at once. Safe from any thread.
    virtual void show_notification(NotificationRequest request) = 0;
    // Hands the window work to the main thread and returns at once. Safe from any thread.
    virtual void bring_main_window_to_foreground() = 0;
};

// The deep links of the "zuvo" scheme among command-line arguments, in order.
std::vector<std::string> find_deep_links(const std::vector<std::string>& args);

} // namespace zuvo::app
