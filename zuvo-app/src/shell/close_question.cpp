/*
 * Holds a window close back until the page, and if need be the user, has answered. A request
 * starts one round: the page names its unsaved items, an empty list closes the window at once, and
 * otherwise the dialog's choice goes back to the page before the window closes. One flag spans the
 * round, so that repeated requests do not start a second one; another, final flag lets requests
 * through. The callbacks hold a bare pointer to this object, so it must outlive every pending
 * answer.
 */
#include "shell/close_question.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace zuvo::app {

CloseQuestion::CloseQuestion(AskPage ask_page, ShowDialog show_dialog, std::function<void()> close)
    : ask_page_(std::move(ask_page)), show_dialog_(std::move(show_dialog)),
      close_(std::move(close)) {}

bool CloseQuestion::request() {
    if (closing_)
        return true;
    if (!asked_)
        ask();
    return false;
}

void CloseQuestion::ask() {
    asked_ = true;
    ask_page_(
        "return typeof window.__zuvoUnsaved === 'function' ? await window.__zuvoUnsaved() : [];",
        question_limit, [this](std::optional<boost::json::value> answer) {
            // A missing answer leaves the list below empty, as does one that is not an array, so
            // the window closes without a dialog.
            if (!answer)
                spdlog::warn(
                    "shell: the page did not say in time whether anything is unsaved - closing");
            std::vector<std::string> unsaved;
            if (answer && answer->is_array())
                for (const auto& n : answer->get_array())
                    if (n.is_string())
                        unsaved.emplace_back(n.get_string());
            if (unsaved.empty())
                return close();
            spdlog::info("shell: closing with {} unsaved item(s) - asking", unsaved.size());
            show_dialog_(question(unsaved), [this](boost::json::value choice) {
                // Anything but a string keeps the window; clearing the flag lets the next close
                // request ask afresh.
                if (!choice.is_string()) {
                    asked_ = false;
                    return;
                }
                finish(choice.get_string() == "save");
            });
        });
}

DialogRequest CloseQuestion::question(const std::vector<std::string>& unsaved) {
    DialogRequest q;
    q.kind = DialogRequest::Kind::question;
    q.title = "Unsaved changes";
    std::string names;
    // At most five names are spelled out: seven items give five names and " and 2 more".
    const std::size_t shown = std::min<std::size_t>(unsaved.size(), 5);
    for (std::size_t i = 0; i < shown; ++i)
        names += (i ? ", " : "") + unsaved[i];
    if (unsaved.size() > shown)
        names += " and " + std::to_string(unsaved.size() - shown) + " more";
    q.message = "Save your changes to " + names + " before closing?";
    q.choices = {{"discard", "_Discard"}, {"save", "_Save"}};
    return q;
}

void CloseQuestion::finish(bool save) {
    ask_page_(save ? "return await window.__zuvoCloseAnswer('save');"
                   : "return await window.__zuvoCloseAnswer('discard');",
              save ? save_limit : question_limit,
              [this, save](std::optional<boost::json::value> answer) {
                  asked_ = false;
                  // Saved means the page said true; any other answer is a failed save.
                  if (!save || (answer && answer->is_bool() && answer->get_bool()))
                      return close();
                  spdlog::warn("shell: the unsaved work was not saved{} - the window stays open",
                               answer ? "" : " in time");
              });
}

void CloseQuestion::close() {
    if (closing_)
        return;
    // Set before close_ runs, so that a request() made from inside it returns true.
    closing_ = true;
    asked_ = false;
    close_();
}

} // namespace zuvo::app
