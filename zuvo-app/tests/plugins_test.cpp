/*
 * Runs the page's plugin commands by name with JSON arguments and checks both sides: the reply the
 * page gets, and what reached the opener, dialog, clipboard or desktop behind it. Those outside
 * parts are fakes that answer before the command returns, so a test can read the result on the
 * next line. State set between calls, such as the launched links, the dialog's next answer or the
 * staged files, is what later commands are judged by. Refusals are checked twice, by the failed
 * reply and by the fake having received nothing.
 */
#include "commands/desktop.hpp"
#include "shell/plugins.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace zuvo::app {
namespace plugins_test {

// Turns the callback style of invoke into a plain return value. The callback holds references to
// locals of this function, so it works only for commands that answer before invoke returns; one
// that answered later would write to variables that are gone.
CommandReply call(CommandInvoker& inv, std::string name, std::string_view args = "{}") {
    std::optional<CommandReply> out;
    int calls = 0;
    // The arguments must be valid JSON, since parse throws on malformed text and would end the
    // test with an exception instead of a failed reply.
    inv.invoke(std::move(name), boost::json::parse(args), [&](CommandReply r) {
        ++calls;
        out = std::move(r);
    });
    // Catches a command that never answers as well as one that answers twice. The check does not
    // stop the test, so the return below still needs a value for the case without a reply.
    EXPECT_EQ(calls, 1);
    return out.value_or(CommandReply::failure("no reply"));
}

// The commands see the same links object the tests add to after construction, so it is declared
// first and outlives the plugins. The opener callback captures this, so a Fixture must stay where
// it was built and not be copied or moved.
struct Fixture {
    DeepLinks links;
    Plugins plugins;
    std::vector<std::string> opened;
    bool open_fails = false;
    Fixture() {
        add_app_plugins(plugins, links, [this](const std::string& url) -> util::Result<void> {
            // A failing open returns before the address is recorded, so opened lists just the
            // addresses that were opened successfully.
            if (open_fails)
                return util::Error::msg("no handler");
            opened.push_back(url);
            return {};
        });
    }
};

TEST(DeepLinks, FoundAmongArgumentsAndTheLatestLaunchWithLinksIsCurrent) {
    // The scheme matches in any case and the link keeps its own spelling, as "ZUVO:b" shows.
    // "zuvo:" has nothing after the scheme and "zuvox:c" is another scheme, so both are left out
    // along with the program path and the option.
    EXPECT_EQ(
        find_deep_links({"/usr/bin/zuvo-app", "zuvo://a", "--x", "ZUVO:b", "zuvo:", "zuvox:c"}),
        (std::vector<std::string>{"zuvo://a", "ZUVO:b"}));
    Fixture f;
    // Before any launch brought a link the answer is null, not an empty array.
    EXPECT_TRUE(call(f.plugins, "plugin:deep-link|get_current").value.is_null());
    f.links.add({"zuvo://first", "zuvo://second"});
    f.links.add({}); // a launch without links changes nothing
    EXPECT_EQ(call(f.plugins, "plugin:deep-link|get_current").value,
              boost::json::parse(R"(["zuvo://first","zuvo://second"])"));
    // A later launch replaces the earlier links rather than adding to them: the two from the first
    // launch are gone from the answer.
    f.links.add({"zuvo://third"});
    EXPECT_EQ(call(f.plugins, "plugin:deep-link|get_current").value,
              boost::json::parse(R"(["zuvo://third"])"));
}

TEST(Opener, OnlyWebMailAndTelephoneAddressesLeaveTheWindow) {
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/x", true},
        {"HTTP://example.com", true},
        {"mailto:a@example.com", true},
        {"tel:+4912345", true},
        {"https:", false},
        {"http://", false},
        {"mailto:", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"zuvo://open/session/1", false},
        {"zuvo-ui://app/", false},
        {"data:text/html,hi", false},
        {"example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The predicate and the command are held to the same table, so a change to one that the
        // other does not follow fails here.
        EXPECT_EQ(opens_externally(c.url), c.opens);
        Fixture f;
        // The address is pasted into the JSON text unescaped, so a row with a quote or a backslash
        // would break the parse rather than test the opener.
        const auto r =
            call(f.plugins, "plugin:opener|open_url", std::string(R"({"url":")") + c.url + "\"}");
        EXPECT_EQ(r.ok, c.opens);
        if (c.opens) {
            EXPECT_EQ(f.opened, std::vector<std::string>{c.url});
        } else {
            EXPECT_EQ(r.value, "opening this address is not allowed");
            EXPECT_TRUE(f.opened.empty());
        }
    }
}

// The rebuilt link is made of decoded parts that are encoded again, so its spelling can differ
// from the input. Names are decoded and lowered before the choice, which turns "%73ubject" into
// "subject" and drops "%61ttach". In "subject=x?attach=/x" the value is everything after the first
// "=", so it comes out as "x%3Fattach%3D/x". A plus sign is a literal plus and becomes "%2B", a
// field without "=" gains one, and a fragment is dropped.
TEST(Opener, MailLinksAreRebuiltFromTheirDecodedAddressAndMessageFields) {
    // nullptr: the link is refused and nothing is opened.
    const std::pair<const char*, const char*> cases[] = {
        {"mailto:a@example.com?subject=Hi&attach=/etc/passwd&body=x%20y",
         "mailto:a@example.com?subject=Hi&body=x%20y"},
        {"MAILTO:a@example.com?Attach=~/.ssh/id_rsa&CC=b@example.com&bcc=c@example.com",
         "mailto:a@example.com?cc=b@example.com&bcc=c@example.com"},
        // An escaped field name is still the field it names.
        {"mailto:a@example.com?%61ttach=/x&%73ubject=s", "mailto:a@example.com?subject=s"},
        {"mailto:a@example.com?attachment=/x&x-attach=/y&subject", "mailto:a@example.com?subject="},
        // A "?" inside a kept value is text of that value, not a new query.
        {"mailto:a@example.com?subject=x?attach=/x",
         "mailto:a@example.com?subject=x%3Fattach%3D/x"},
        {"mailto:a@example.com?body=Are%20you%20there?",
         "mailto:a@example.com?body=Are%20you%20there%3F"},
        {"mailto:a@example.com?body=a%26attach%3D/x", "mailto:a@example.com?body=a%26attach%3D/x"},
        {"mailto:a@example.com?body=1+1%0D%0A2", "mailto:a@example.com?body=1%2B1%0D%0A2"},
        {"mailto:?to=a@b.example", "mailto:?to=a@b.example"},
        {"mailto:?To=a%40b.example&subject=s", "mailto:?to=a@b.example&subject=s"},
        {"mailto:a@example.com?attach=/x", "mailto:a@example.com"},
        {"mailto:a@example.com#frag", "mailto:a@example.com"},
        {"mailto:a%20b@example.com", "mailto:a%20b@example.com"},
        {"mailto:a@example.com", "mailto:a@example.com"},
        // The address may not start a query or name an attachment once decoded.
        {"mailto:a@example.com%3Fattach=/etc/passwd", nullptr},
        {"mailto:a%3f@example.com", nullptr},
        {"mailto:%41ttach@example.com", nullptr},
        {"mailto:?attach=/x", nullptr},
    };
    // A pair holds the address the page asks for and the exact text the opener must receive.
    for (const auto& [url, sent] : cases) {
        SCOPED_TRACE(url);
        Fixture f;
        const auto r =
            call(f.plugins, "plugin:opener|open_url", std::string(R"({"url":")") + url + "\"}");
        if (sent) {
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(f.opened, std::vector<std::string>{sent});
        } else {
            EXPECT_EQ(r.value, "opening this address is not allowed");
            EXPECT_TRUE(f.opened.empty());
        }
        // The function behind the command is checked directly as well: nullopt stands for the same
        // refusal that the command reports as a failure.
        EXPECT_EQ(external_address(url), sent ? std::optional<std::string>(sent) : std::nullopt);
    }
    // Web addresses pass unchanged, their query included.
    Fixture f;
    // Here "attach" is part of an ordinary web query, so the filtering of mail fields must not
    // touch it, nor the fragment.
    call(f.plugins, "plugin:opener|open_url", R"({"url":"https://example.com/?attach=1#a"})");
    EXPECT_EQ(f.opened, std::vector<std::string>{"https://example.com/?attach=1#a"});
}

TEST(Opener, ArgumentAndDesktopFailuresAreTheCallersErrors) {
    Fixture f;
    // A missing key is reported with the key and the command in the text. The page sees this
    // string, so it is compared in full.
    EXPECT_EQ(call(f.plugins, "plugin:opener|open_url").value,
              "invalid args `url` for command `plugin:opener|open_url`: command "
              "plugin:opener|open_url missing required key url");
    EXPECT_FALSE(call(f.plugins, "plugin:opener|open_url", R"({"url":5})").ok);
    f.open_fails = true;
    // The address itself is permitted, so this failure comes from the opener; its own text is kept
    // after the prefix.
    EXPECT_EQ(call(f.plugins, "plugin:opener|open_url", R"({"url":"https://example.com"})").value,
              "failed to open URL: no handler");
    // An unregistered name is answered with a failure instead of silence, so a waiting page is not
    // left hanging.
    EXPECT_EQ(call(f.plugins, "plugin:opener|open").value, "Command plugin:opener|open not found");
}

// The fake dialog records the request and answers at once with the current value of next. Requests
// pile up in shown across the whole test, so the indexes follow the order of the calls and a new
// call in the middle shifts the later ones.
TEST(Dialogs, RequestsReachTheDialogAndItsAnswerIsTheResult) {
    Plugins plugins;
    std::vector<DialogRequest> shown;
    boost::json::value next = nullptr;
    add_dialog_plugins(plugins, [&](DialogRequest r, DialogAnswer answer) {
        shown.push_back(r);
        answer(next);
    });
    // A cancelled save is a result (null), not a failure.
    auto r = call(plugins, "plugin:dialog|save",
                  R"({"options":{"title":"Save file","defaultPath":"report.pdf"}})");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    // A fatal check, because the lines below index into the vector.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, DialogRequest::Kind::save);
    EXPECT_EQ(shown[0].title, "Save file");
    EXPECT_EQ(shown[0].default_path, "report.pdf");
    EXPECT_FALSE(shown[0].multiple);

    next = boost::json::array{"/a", "/b"};
    r = call(plugins, "plugin:dialog|open", R"({"options":{"multiple":true,"directory":false}})");
    // The picked paths come back as the array the dialog gave, with no reshaping.
    EXPECT_EQ(r.value, next);
    EXPECT_TRUE(shown[1].multiple);
    // "multiple" means nothing to a save dialog.
    call(plugins, "plugin:dialog|save", R"({"options":{"multiple":true}})");
    EXPECT_FALSE(shown[2].multiple);

    next = nullptr;
    r = call(plugins, "plugin:dialog|message",
             R"({"message":"Disk full","title":"Zuvo","kind":"error"})");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(shown[3].message, "Disk full");
    EXPECT_EQ(shown[3].level, "error");
    call(plugins, "plugin:dialog|message", R"({"message":"m","kind":"<script>"})");
    // A kind that is not a known level falls back to "info" and the page's text does not reach the
    // dialog.
    EXPECT_EQ(shown[4].level, "info");
    // A message dialog without a message is refused before anything is shown.
    r = call(plugins, "plugin:dialog|message", R"({"title":"t"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(shown.size(), 5u);
}

// The answer of a save dialog permits writing that path and the answer of an open dialog permits
// reading it. The two uses are separate: a path picked for one is still refused for the other.
TEST(Dialogs, PickedPathsAreHandedForTheirUse) {
    Plugins plugins;
    HandedPaths handed;
    boost::json::value next = nullptr;
    add_dialog_plugins(
        plugins, [&](DialogRequest, DialogAnswer answer) { answer(next); }, &handed);
    next = "/home/ana/report.pdf";
    call(plugins, "plugin:dialog|save", R"({"options":{"defaultPath":"report.pdf"}})");
    EXPECT_TRUE(handed.allows("/home/ana/report.pdf", HandedPaths::Use::write));
    EXPECT_FALSE(handed.allows("/home/ana/report.pdf", HandedPaths::Use::read));
    next = boost::json::array{"/home/ana/a.png", "/home/ana/b.png"};
    // With several picks each path in the array is handed, not just the first.
    call(plugins, "plugin:dialog|open", R"({"options":{"multiple":true}})");
    EXPECT_TRUE(handed.allows("/home/ana/a.png", HandedPaths::Use::read));
    EXPECT_TRUE(handed.allows("/home/ana/b.png", HandedPaths::Use::read));
    EXPECT_FALSE(handed.allows("/home/ana/a.png", HandedPaths::Use::write));
    // The page's default path is not the user's pick: a cancelled dialog hands nothing.
    next = nullptr;
    call(plugins, "plugin:dialog|save", R"({"options":{"defaultPath":"/etc/passwd"}})");
    EXPECT_FALSE(handed.allows("/etc/passwd", HandedPaths::Use::write));
}

// Text and file addresses are independent here, so writing one leaves the other in place, and an
// unset text means the clipboard holds none. Reads answer at once, as call needs. The tests keep
// their own shared pointer to it to see what the plugin wrote.
struct FakeClipboard final : ClipboardAccess {
    std::optional<std::string> text;
    std::vector<std::string> uris;
    void read_text(std::function<void(std::optional<std::string>)> answer) override {
        answer(text);
    }
    void write_text(std::string t) override { text = std::move(t); }
    void read_uris(std::function<void(std::vector<std::string>)> answer) override { answer(uris); }
    void write_uris(std::vector<std::string> u) override { uris = std::move(u); }
};

TEST(ClipboardPlugin, TextIsWrittenAndReadBackAndAClipboardWithoutTextSaysSo) {
    Plugins plugins;
    auto clip = std::make_shared<FakeClipboard>();
    StagedFiles staged;
    add_clipboard_plugins(plugins, clip, staged);
    EXPECT_EQ(call(plugins, "plugin:clipboard-manager|has_text").value, false);
    auto r = call(plugins, "plugin:clipboard-manager|read_text");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "the clipboard holds no text");
    EXPECT_TRUE(
        call(plugins, "plugin:clipboard-manager|write_text", R"({"text":"a \"b\"\nc"})").ok);
    EXPECT_EQ(call(plugins, "plugin:clipboard-manager|has_text").value, true);
    EXPECT_EQ(call(plugins, "plugin:clipboard-manager|read_text").value, "a \"b\"\nc");
    // Text of the wrong type is refused before the write, so the earlier text is still on the
    // clipboard below.
    EXPECT_FALSE(call(plugins, "plugin:clipboard-manager|write_text", R"({"text":5})").ok);
    EXPECT_EQ(clip->text, "a \"b\"\nc");
}

TEST(ClipboardPlugin, FilesAreTheLocalPathsOfTheCopiedFileAddresses) {
    Plugins plugins;
    auto clip = std::make_shared<FakeClipboard>();
    StagedFiles staged;
    add_clipboard_plugins(plugins, clip, staged);
    EXPECT_EQ(call(plugins, "plugin:clipboard-manager|has_files").value, false);
    // Five addresses give three paths. The web address and the file on another host are skipped,
    // "localhost" counts as this machine, and the scheme matches in any case. The cut-off escape
    // in "e%2" is kept as plain text.
    clip->uris = {"file:///home/u/a%20b.txt", "https://example.com/x", "FILE://localhost/tmp/c",
                  "file://otherhost/d", "file:///e%2"};
    EXPECT_EQ(call(plugins, "plugin:clipboard-manager|has_files").value, true);
    EXPECT_EQ(call(plugins, "plugin:clipboard-manager|read_files").value,
              boost::json::parse(R"(["/home/u/a b.txt","/tmp/c","/e%2"])"));
    // Having files means having at least one local path, so a clipboard with just a web address
    // reports none.
    clip->uris = {"https://example.com/x"};
    EXPECT_EQ(call(plugins, "plugin:clipboard-manager|has_files").value, false);
}

TEST(ClipboardPlugin, OnlyStagedFilesAreWrittenAsEscapedFileAddressesThatReadBackAsThePaths) {
    Plugins plugins;
    auto clip = std::make_shared<FakeClipboard>();
    StagedFiles staged;
    add_clipboard_plugins(plugins, clip, staged);
    // A file the app did not stage (a private key the page names) never reaches the clipboard.
    auto refused =
        call(plugins, "plugin:clipboard-manager|write_files", R"({"paths":["/root/.ssh/id_rsa"]})");
    EXPECT_EQ(refused.value, "only a file copied in the app can be put on the clipboard");
    EXPECT_TRUE(clip->uris.empty());
    staged.add("/tmp/a b%.txt");
    staged.add("/tmp/ünï/c#?.png");
    // Staged so that the mixed lists below fail because of their other entry and not because of
    // this one.
    staged.add("/ok");
    EXPECT_TRUE(call(plugins, "plugin:clipboard-manager|write_files",
                     R"({"paths":["/tmp/a b%.txt","/tmp/ünï/c#?.png"]})")
                    .ok);
    // Escaping works on the UTF-8 bytes: "ü" is the two bytes C3 BC and becomes "%C3%BC". The
    // slashes stay, while the space, "%", "#" and "?" are escaped, since a reader would otherwise
    // take them for part of the address syntax.
    EXPECT_EQ(clip->uris, (std::vector<std::string>{"file:///tmp/a%20b%25.txt",
                                                    "file:///tmp/%C3%BCn%C3%AF/c%23%3F.png"}));
    EXPECT_EQ(call(plugins, "plugin:clipboard-manager|read_files").value,
              boost::json::parse(R"(["/tmp/a b%.txt","/tmp/ünï/c#?.png"])"));
    // Nothing reaches the clipboard unless every path is an absolute local path.
    for (const char* bad :
         {R"({})", R"({"paths":[]})", R"({"paths":["rel/x"]})", R"({"paths":["/ok","x"]})",
          R"({"paths":[5]})", R"({"paths":["/a\u0000b"]})", R"({"paths":["/ok","/tmp/../x"]})",
          R"({"paths":["/tmp/x/../a b%.txt"]})"}) {
        // Cleared each time, so a leftover from an earlier write cannot hide or fake a result. A
        // list with one bad path writes nothing at all, and a path with ".." is refused even where
        // it would lead to a staged file, as "/tmp/x/../a b%.txt" does.
        clip->uris.clear();
        EXPECT_FALSE(call(plugins, "plugin:clipboard-manager|write_files", bad).ok) << bad;
        EXPECT_TRUE(clip->uris.empty()) << bad;
    }
}

// Keeps the notifications in order of arrival; the window call does nothing.
struct FakeDesktop final : Desktop {
    std::vector<NotificationRequest> shown;
    void show_notification(NotificationRequest r) override { shown.push_back(std::move(r)); }
    void bring_main_window_to_foreground() override {}
};

TEST(NotificationPlugin, PermissionIsGrantedAndANotificationGoesToTheDesktop) {
    Plugins plugins;
    FakeDesktop desktop;
    add_notification_plugins(plugins, desktop);
    EXPECT_EQ(call(plugins, "plugin:notification|is_permission_granted").value, true);
    // The two permission commands answer in different forms, a boolean for the query and a word
    // for the request.
    EXPECT_EQ(call(plugins, "plugin:notification|request_permission").value, "granted");
    EXPECT_TRUE(
        call(plugins, "plugin:notification|notify", R"({"options":{"title":"Done","body":"b"}})")
            .ok);
    // The title is also found at the top level, without the options object around it.
    EXPECT_TRUE(call(plugins, "plugin:notification|notify", R"({"title":"Top"})").ok);
    auto r = call(plugins, "plugin:notification|notify", R"({"options":{"body":"no title"}})");
    EXPECT_FALSE(r.ok);
    // Three notifications were asked for and two arrived: the one without a title was refused
    // before it reached the desktop.
    ASSERT_EQ(desktop.shown.size(), 2u);
    EXPECT_EQ(desktop.shown[0].title, "Done");
    EXPECT_EQ(desktop.shown[0].body, "b");
    EXPECT_EQ(desktop.shown[1].title, "Top");
}

} // namespace plugins_test
} // namespace zuvo::app
