/*
 * Feeds JSON text to the command handlers and compares the reply that comes back. FakeDesktop and
 * Next stand on the two far sides of ShellCommands: one records what reaches the desktop, the
 * other records the names handed on and answers them. The helper call() parses the arguments,
 * invokes the command and returns the captured reply, so a test reads like a plain function call.
 * BasicCommands is driven through the same helper without either fake.
 */
#include "shell_commands.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using namespace zuvo::app;

namespace {

struct FakeDesktop : Desktop {
    std::vector<NotificationRequest> shown;
    int focused = 0;
    void show_notification(NotificationRequest r) override { shown.push_back(std::move(r)); }
    void bring_main_window_to_foreground() override { ++focused; }
};

// The fixed answer lets a test tell a command that was passed on from one that ShellCommands
// handled itself.
struct Next : CommandInvoker {
    std::vector<std::string> names;
    void invoke(std::string name, boost::json::value, Reply reply) override {
        names.push_back(name);
        reply(CommandReply::success("from next"));
    }
};

// Works for invokers that reply before invoke returns, because the callback writes to locals by
// reference and the result is read straight afterwards. Malformed JSON makes boost::json::parse
// throw before the invoker is reached.
CommandReply call(CommandInvoker& inv, std::string name, std::string_view args) {
    std::optional<CommandReply> out;
    int calls = 0;
    inv.invoke(std::move(name), boost::json::parse(args), [&](CommandReply r) {
        ++calls;
        out = std::move(r);
    });
    // Catches both a missing reply and a second one. Without a reply the helper still returns a
    // failure, so the caller's own checks can go on.
    EXPECT_EQ(calls, 1);
    return out.value_or(CommandReply::failure("no reply"));
}

} // namespace

TEST(ShellCommands, NotificationArgumentsAreReadBeforeAnythingIsShown) {
    struct Case {
        const char* args;
        const char* error; // "" when the notification is shown
    };
    // The row with title 7 and body null also lacks target and silent, yet expects the title
    // error, which pins title as the first argument read. Unknown keys such as extra are ignored,
    // and an array is treated like an object without keys.
    const Case cases[] = {
        {R"({"title":"T","body":"B","target":"","silent":false})", ""},
        {R"({"title":"T","body":"B","target":"chat:1","silent":true,"extra":1})", ""},
        {R"({"title":"T","body":"B","target":"x"})",
         "invalid args `silent` for command `show_native_notification`: command "
         "show_native_notification missing required key silent"},
        {R"({"title":"T","body":"B","target":"x","silent":"yes"})",
         "invalid args `silent` for command `show_native_notification`: invalid type: string "
         "\"yes\", expected a boolean"},
        {R"({"title":7,"body":null})",
         "invalid args `title` for command `show_native_notification`: invalid type: integer "
         "`7`, expected a string"},
        {R"({"title":"T","body":null,"target":"x","silent":true})",
         "invalid args `body` for command `show_native_notification`: invalid type: null, "
         "expected a string"},
        {R"([])", "invalid args `title` for command `show_native_notification`: command "
                  "show_native_notification missing required key title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        FakeDesktop desktop;
        Next next;
        ShellCommands commands(desktop, next);
        const auto r = call(commands, "show_native_notification", c.args);
        if (*c.error) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.value, boost::json::value(c.error));
            EXPECT_TRUE(desktop.shown.empty());
        } else {
            EXPECT_TRUE(r.ok);
            EXPECT_TRUE(r.value.is_null());
            ASSERT_EQ(desktop.shown.size(), 1u);
        }
    }
}

TEST(ShellCommands, ShowsWhatWasAskedFocusesAndPassesOtherNamesOn) {
    FakeDesktop desktop;
    Next next;
    ShellCommands commands(desktop, next);
    call(commands, "show_native_notification",
         R"({"title":"Agent idle","body":"b","target":"chat:42","silent":true})");
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].title, "Agent idle");
    EXPECT_EQ(desktop.shown[0].target, "chat:42");
    EXPECT_TRUE(desktop.shown[0].silent);
    EXPECT_TRUE(call(commands, "focus_main_window", "{}").ok);
    EXPECT_EQ(desktop.focused, 1);
    // Names are matched with regard to case, so the capital F makes this a different command,
    // which is handed on with its spelling intact.
    EXPECT_EQ(call(commands, "Focus_main_window", "{}").value, "from next");
    EXPECT_EQ(next.names, std::vector<std::string>{"Focus_main_window"});
}

TEST(ShellCommands, TheCurrentDeepLinkIsTheLatest) {
    FakeDesktop desktop;
    Next next;
    ShellCommands commands(desktop, next);
    EXPECT_TRUE(call(commands, "get_current_deep_link", "{}").value.is_null());
    commands.add_deep_links(
        find_deep_links({"/usr/bin/zuvo-app", "zuvo://a", "--x", "ZUVO:b", "zuvo:", "zuvox:c"}));
    // The scheme matches in either case and links keep their order and spelling. A bare zuvo: and
    // the longer scheme zuvox: are dropped, so ZUVO:b is the last link left and becomes the
    // current one.
    EXPECT_EQ(find_deep_links({"zuvo://a", "ZUVO:b", "zuvo:", "zuvox:c"}),
              (std::vector<std::string>{"zuvo://a", "ZUVO:b"}));
    EXPECT_EQ(call(commands, "get_current_deep_link", "{}").value, "ZUVO:b");
}

TEST(BasicCommands, AnswersAppFactsAndRefusesOtherNames) {
    BasicCommands basic;
    EXPECT_EQ(call(basic, "get_app_version", "{}").value, "1.14.2");
    // Near misses must not be trimmed or folded to a known name. The error repeats the name
    // unchanged, so the one with a trailing space gives two spaces before "not found".
    for (const char* name : {"Get_app_version", "get_app_version ", "", "connect"}) {
        const auto r = call(basic, name, "{}");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, boost::json::value("Command " + std::string(name) + " not found"));
    }
}
