// The window's close request against a page and a user played by the test: which answers
// close the window and which keep it (and its unsaved text) open.
#include "shell/close_question.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::app {
namespace close_question_test {

namespace json = boost::json;

// The page and the user: each question waits here until the test answers it.
struct Window {
    struct Ask {
        std::string body;
        std::chrono::milliseconds limit{};
        CloseQuestion::PageAnswer done;
    };
    std::vector<Ask> asks;
    std::vector<DialogRequest> dialogs;
    std::vector<DialogAnswer> pending_choices;
    int closed = 0;
    CloseQuestion question{
        [this](const char* body, std::chrono::milliseconds limit, CloseQuestion::PageAnswer done) {
            asks.push_back({body, limit, std::move(done)});
        },
        [this](DialogRequest r, DialogAnswer a) {
            dialogs.push_back(std::move(r));
            pending_choices.push_back(std::move(a));
        },
        [this] { ++closed; }};

    // The page answers its latest question.
    void page_answers(std::optional<json::value> v) {
        ASSERT_FALSE(asks.empty());
        auto done = std::move(asks.back().done);
        done(std::move(v));
    }
    void user_chooses(json::value choice) {
        ASSERT_FALSE(pending_choices.empty());
        auto answer = std::move(pending_choices.back());
        pending_choices.pop_back();
        answer(std::move(choice));
    }
};

const json::value unsaved_notes = json::array{"notes.txt"};

// After Save or Discard, the page's answer to that choice decides. Save closes only on a true
// from the page: a failed save (false), an answer that is not a yes, and no answer in time keep
// the window open, so that the text stays and the page can say why.
TEST(CloseQuestion, TheWindowClosesAfterSaveOnlyWhenThePageSaysItSaved) {
    struct Row {
        const char* choice;
        std::optional<json::value> answer;
        bool closes;
    };
    const Row rows[] = {
        {"save", json::value(true), true},     {"save", json::value(false), false},
        {"save", std::nullopt, false},         {"save", json::value(nullptr), false},
        {"save", json::value("saved"), false}, {"save", json::object{{"ok", true}}, false},
        {"discard", json::value(true), true},  {"discard", json::value(false), true},
        {"discard", std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.choice) + " answered " +
                     (row.answer ? json::serialize(*row.answer) : std::string("nothing")));
        Window w;
        EXPECT_FALSE(w.question.request());
        ASSERT_EQ(w.asks.size(), 1u);
        EXPECT_EQ(w.asks[0].limit, CloseQuestion::question_limit);
        w.page_answers(unsaved_notes);
        ASSERT_EQ(w.dialogs.size(), 1u);
        w.user_chooses(json::string(row.choice));
        ASSERT_EQ(w.asks.size(), 2u);
        EXPECT_NE(w.asks[1].body.find(std::string("'") + row.choice + "'"), std::string::npos)
            << w.asks[1].body;
        EXPECT_EQ(w.asks[1].limit, std::string(row.choice) == "save"
                                       ? CloseQuestion::save_limit
                                       : CloseQuestion::question_limit);
        EXPECT_EQ(w.closed, 0) << "closed before the page answered the choice";
        w.page_answers(row.answer);
        EXPECT_EQ(w.closed, row.closes ? 1 : 0);
        if (row.closes) {
            // The window is going: the destroy's own request goes through.
            EXPECT_TRUE(w.question.request());
            EXPECT_EQ(w.asks.size(), 2u);
        } else {
            // Kept open, the next close request asks the page afresh.
            EXPECT_FALSE(w.question.request());
            EXPECT_EQ(w.asks.size(), 3u);
            EXPECT_EQ(w.closed, 0);
        }
    }
}

// Cancel keeps the window, and nothing is asked of the page beyond what is unsaved; a request
// while the question is open asks nothing more.
TEST(CloseQuestion, CancelKeepsTheWindowAndARepeatedRequestWaitsForTheAnswer) {
    Window w;
    EXPECT_FALSE(w.question.request());
    w.page_answers(unsaved_notes);
    EXPECT_FALSE(w.question.request());
    EXPECT_EQ(w.asks.size(), 1u);
    EXPECT_EQ(w.dialogs.size(), 1u);
    w.user_chooses(nullptr);
    EXPECT_EQ(w.closed, 0);
    EXPECT_EQ(w.asks.size(), 1u);
    EXPECT_FALSE(w.question.request());
    EXPECT_EQ(w.asks.size(), 2u);
}

// Nothing unsaved, or no usable answer in time, closes at once without a question.
TEST(CloseQuestion, WithNothingUnsavedTheWindowClosesWithoutAQuestion) {
    const std::optional<json::value> answers[] = {json::array{}, std::nullopt, json::value(nullptr),
                                                  json::array{1, true}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer ? json::serialize(*answer) : "nothing");
        Window w;
        EXPECT_FALSE(w.question.request());
        w.page_answers(answer);
        EXPECT_EQ(w.closed, 1);
        EXPECT_TRUE(w.dialogs.empty());
    }
}

TEST(CloseQuestion, TheQuestionNamesFiveItemsAndCountsTheRest) {
    const auto q = CloseQuestion::question({"a.txt", "b", "c", "d", "e", "f", "g"});
    EXPECT_EQ(q.kind, DialogRequest::Kind::question);
    EXPECT_EQ(q.title, "Unsaved changes");
    EXPECT_EQ(q.message, "Save your changes to a.txt, b, c, d, e and 2 more before closing?");
    const std::vector<std::pair<std::string, std::string>> choices = {{"discard", "_Discard"},
                                                                      {"save", "_Save"}};
    EXPECT_EQ(q.choices, choices);
}

} // namespace close_question_test
} // namespace zuvo::app
