#pragma once
// The framework's own operations that the page may call beside the app's commands, addressed
// as "plugin:NAME|OPERATION" (for example "plugin:opener|open_url"). The dispatcher hands them
// here; they never reach the command table. Each handler answers on the calling thread.

#include "commands/command_invoker.hpp"
#include "state/handed_paths.hpp"

#include <zuvo/util/error.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app {

class Plugins final : public CommandInvoker {
public:
    using Handler = std::function<void(boost::json::value args, Reply reply)>;

    // Registers one operation by its full name; all are registered before the first call.
    void add(std::string name, Handler handler);

    // Runs the operation; an unknown name is refused with "Command {name} not found".
    void invoke(std::string name, boost::json::value args, Reply reply) override;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

// The deep links that opened the app and those that later launches handed over. Safe from any
// thread.
class DeepLinks {
public:
    // Records the links of one launch; a launch without links changes nothing.
    void add(std::vector<std::string> links);
    // The links of the latest launch that carried any; nothing before the first.
    std::optional<std::vector<std::string>> current() const;

private:
    mutable std::mutex mu_;
    std::optional<std::vector<std::string>> current_;
};

// True for the addresses that may leave the window for the desktop's default application:
// http, https, mailto and tel (scheme in any case). Everything else (file, data, javascript,
// other programs' schemes) stays closed.
bool opens_externally(std::string_view url);

// A "mailto:" link rebuilt from its parts: the address and the to, subject, body, cc and bcc
// fields (names in any case), each decoded once and escaped again; other fields and a fragment
// are dropped. None for a link whose decoded address holds "?" or "attach", or that names
// neither an address nor a field.
std::optional<std::string> safe_mailto(std::string_view url);

// What may be handed to the desktop for `url`: web and telephone addresses as they are, mail
// links as safe_mailto gives them; none for everything else.
std::optional<std::string> external_address(std::string_view url);

// Opens an address in the desktop's default application.
using OpenUri = std::function<util::Result<void>(const std::string& url)>;

// The operations the page uses: "plugin:deep-link|get_current" (the current links or null)
// and "plugin:opener|open_url" {url} (null once handed to the desktop).
void add_app_plugins(Plugins& plugins, const DeepLinks& links, OpenUri open_uri);

// One native dialog the page asked for.
struct DialogRequest {
    // A question is the app's own (never the page's): its text and choices, plus Cancel.
    enum class Kind { message, open, save, question };
    Kind kind = Kind::message;
    std::string title;
    // Message dialogs and questions: the text, and a message's kind ("info", "warning" or
    // "error").
    std::string message;
    std::string level = "info";
    // Questions: the answers offered beside Cancel, as {value, label}, in button order.
    std::vector<std::pair<std::string, std::string>> choices;
    // File dialogs: the suggested file or folder, a folder pick, several files.
    std::optional<std::string> default_path;
    bool directory = false;
    bool multiple = false;
};

// Shows `request` modal to the window and calls `answer` once with the page's result: null for
// a message dialog and for a cancelled pick, else the path (a list of paths for `multiple`); a
// question's chosen value, null for Cancel.
using DialogAnswer = std::function<void(boost::json::value)>;
using ShowDialog = std::function<void(DialogRequest request, DialogAnswer answer)>;

// The dialog request in the page's arguments: the keys at the top level or under "options"
// (title, defaultPath, directory, multiple), and for a message its text and kind.
util::Result<DialogRequest> read_dialog_request(DialogRequest::Kind kind,
                                                const boost::json::value& args);

// "plugin:dialog|message" {message, title, kind}, "plugin:dialog|open" {options} and
// "plugin:dialog|save" {options}: each shows its dialog through `show`. The paths the user
// picks are handed to `handed` (when given): an open dialog's to read, a save dialog's to write.
void add_dialog_plugins(Plugins& plugins, ShowDialog show, HandedPaths* handed = nullptr);

// The system clipboard as the page may use it. Each call answers once, possibly later; the
// shell's implementation runs on the main thread.
class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    // The clipboard's text, or nothing when it holds none.
    virtual void read_text(std::function<void(std::optional<std::string>)> answer) = 0;
    virtual void write_text(std::string text) = 0;
    // The file addresses (URIs) on the clipboard, none when it holds no files.
    virtual void read_uris(std::function<void(std::vector<std::string>)> answer) = 0;
    // Puts files on the clipboard as file addresses ("file:///..."), as a file manager's copy.
    virtual void write_uris(std::vector<std::string> uris) = 0;
};

// "plugin:clipboard-manager|has_text", "read_text", "write_text" {text}, "has_files",
// "read_files" (local paths of the copied files) and "write_files" {paths}: only files that
// the app staged in this run (`staged`), so that the page cannot hand itself another local file
// through the clipboard. Reading a clipboard without text fails with "the clipboard holds no
// text".
void add_clipboard_plugins(Plugins& plugins, std::shared_ptr<ClipboardAccess> clipboard,
                           const StagedFiles& staged);

class Desktop;
// "plugin:notification|is_permission_granted" (always true: the desktop decides),
// "plugin:notification|request_permission" ("granted") and "plugin:notification|notify"
// {title, body} (at the top level or under "options"), shown through `desktop`.
void add_notification_plugins(Plugins& plugins, Desktop& desktop);

} // namespace zuvo::app
