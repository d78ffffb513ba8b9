#pragma once
// The window's close request (its close button, the desktop's close): the page is asked
// whether it holds unsaved work; with some, the user chooses to save it, discard it or keep the
// window. Every question to the page has a deadline, so a page that does not answer cannot keep
// the window open. Free of GTK: the shell hands in the page, the dialog and the closing.

#include "shell/plugins.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::app {

class CloseQuestion {
public:
    // The JSON result of the page's async function body; none when it failed or did not end
    // within its limit.
    using PageAnswer = std::function<void(std::optional<boost::json::value>)>;
    using AskPage =
        std::function<void(const char* body, std::chrono::milliseconds limit, PageAnswer done)>;

    // How long the page may take to say what is unsaved (and to drop it), and to save it.
    static constexpr std::chrono::milliseconds question_limit{3000};
    static constexpr std::chrono::milliseconds save_limit{30000};

    // `close` ends the window; it is called at most once.
    CloseQuestion(AskPage ask_page, ShowDialog show_dialog, std::function<void()> close);

    // A close request: true when it may go through now (the window is being closed by this
    // object), false when the request is held while the page and the user answer.
    bool request();

    // The question put to the user about the unsaved items the page named.
    static DialogRequest question(const std::vector<std::string>& unsaved);

private:
    void ask();
    // The user chose "save" or "discard": the window closes once the work is saved (a save
    // that failed or did not answer leaves it open, the page showing why) or dropped (whether
    // or not the page answered).
    void finish(bool save);
    void close();

    AskPage ask_page_;
    ShowDialog show_dialog_;
    std::function<void()> close_;
    // A close request is being answered: further requests wait for that answer.
    bool asked_ = false;
    bool closing_ = false;
};

} // namespace zuvo::app
