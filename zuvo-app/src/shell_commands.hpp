#pragma once
// Commands that the window itself answers (desktop notifications, window focus, the current
// deep link), in front of the app's dispatcher: every other name goes on to it.

#include "command_invoker.hpp"

#include <boost/json/value.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace zuvo::app {

struct NotificationRequest {
    std::string title;
    std::string body;
    std::string target; // handed back unchanged when the notification is activated
    bool silent = false;
};

// What the commands need of the desktop; the GTK shell implements it.
class Desktop {
public:
    virtual ~Desktop();
    // Shows the notification on a thread of its own and returns at once.
    virtual void show_notification(NotificationRequest request) = 0;
    // Hands the window work to the main thread and returns at once.
    virtual void bring_main_window_to_foreground() = 0;
};

// The deep links of the zuvo scheme among command-line arguments, in order.
std::vector<std::string> find_deep_links(const std::vector<std::string>& args);

class ShellCommands final : public CommandInvoker {
public:
    ShellCommands(Desktop& desktop, CommandInvoker& next) : desktop_(desktop), next_(next) {}

    void invoke(std::string name, boost::json::value args, Reply reply) override;

    // The deep links that opened the app or arrived since; the latest is the current one.
    void add_deep_links(const std::vector<std::string>& links);

private:
    Desktop& desktop_;
    CommandInvoker& next_;
    std::mutex mu_;
    std::vector<std::string> deep_links_;
};

// Until the full dispatcher is wired in: the app's facts, and every other name refused with
// "Command {} not found".
class BasicCommands final : public CommandInvoker {
public:
    void invoke(std::string name, boost::json::value args, Reply reply) override;
};

} // namespace zuvo::app
