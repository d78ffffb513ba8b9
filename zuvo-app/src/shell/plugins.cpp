/*
 * Routes the page's plug-in commands by their full name to handlers, and supplies the handlers for
 * deep links, opening addresses, dialogs, the clipboard and notifications. A handler gets the JSON
 * arguments and a reply function, which it calls at once or from the callback of a dialog or
 * clipboard read. Arguments are checked before anything is passed on to the desktop, and a refusal
 * comes back as a failure reply. Some handlers keep references or raw pointers to objects of the
 * caller, which must therefore outlive the registered handlers.
 */
#include "shell/plugins.hpp"

#include "commands/args.hpp"
#include "commands/desktop.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <memory>

namespace zuvo::app {

void Plugins::add(std::string name, Handler handler) {
    // A later registration under the same name replaces the earlier one. No lock is taken here or
    // in invoke(), so the two must not run at the same time on different threads.
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

void Plugins::invoke(std::string name, boost::json::value args, Reply reply) {
    auto it = handlers_.find(name);
    if (it == handlers_.end())
        return reply(CommandReply::failure(fmt::format("Command {} not found", name)));
    it->second(std::move(args), std::move(reply));
}

void DeepLinks::add(std::vector<std::string> links) {
    if (links.empty())
        return;
    std::lock_guard lock(mu_);
    // New links replace the old ones, they are not appended: after "a" and then "b", only "b" is
    // current. An empty list leaves the last links in place.
    current_ = std::move(links);
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
    // Returns a copy made under the lock; it is empty until the first links have arrived.
    std::lock_guard lock(mu_);
    return current_;
}

bool opens_externally(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme;
    for (char c : url.substr(0, colon))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https")
        return rest.starts_with("//") && rest.size() > 2;
    return (scheme == "mailto" || scheme == "tel") && !rest.empty();
}

namespace {

// Percent escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        // The bound lets an escape end the text: in "%41" the last digit is at index 2 of 3.
        // Decoding is a single pass, so "%2541" becomes "%41" and not "A".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every byte escaped but the unreserved ones and those a mail address or header value may hold
// as they are ("@", ",", ";", ":", "!", "$", "'", "(", ")", "*"). "+", "?", "&", "=", "#" and
// "%" are always escaped, so no decoded value can start another field.
std::string mailto_encoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    static constexpr std::string_view kept = "-._~@,;:!$'()*/";
    std::string out;
    // The bytes are taken as unsigned, which std::isalnum needs and which keeps both digit indexes
    // within 0 to 15. "a b&c" becomes "a%20b%26c".
    for (const unsigned char c : text) {
        if (std::isalnum(c) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string lowered(std::string_view text) {
    std::string out;
    for (const char c : text)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::optional<std::string> safe_mailto(std::string_view url) {
    if (url.size() < 7 || lowered(url.substr(0, 7)) != "mailto:")
        return std::nullopt;
    std::string_view rest = url.substr(7);
    // The fragment goes first, so a "?" behind the "#" is not taken for the start of the query.
    rest = rest.substr(0, rest.find('#'));
    const auto query_at = rest.find('?');
    const std::string address = percent_decoded(rest.substr(0, query_at));
    // A decoded "?" would start a query the mail client reads after ours; "attach" in any case
    // is refused wherever it hides in the address.
    if (address.find('?') != std::string::npos ||
        lowered(address).find("attach") != std::string::npos)
        return std::nullopt;
    std::string out = "mailto:" + mailto_encoded(address);
    std::string_view query =
        query_at == std::string_view::npos ? std::string_view() : rest.substr(query_at + 1);
    // Turns into "&" only once a field has been written, so a dropped first field still leaves "?"
    // before the first kept one.
    char sep = '?';
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        // Advanced before the field is examined: the `continue` below would otherwise see the same
        // field for ever.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = field.find('=');
        // Decoded and lowered before the comparison, so "%53ubject" counts as "subject". An empty
        // field, as between two "&", has an empty name and is dropped.
        const std::string name = lowered(percent_decoded(field.substr(0, eq)));
        if (name != "to" && name != "subject" && name != "body" && name != "cc" && name != "bcc")
            continue;
        // A field without "=" is kept with an empty value: "cc" becomes "cc=".
        const std::string value =
            eq == std::string_view::npos ? std::string() : percent_decoded(field.substr(eq + 1));
        out += sep;
        out += name;
        out += '=';
        out += mailto_encoded(value);
        sep = '&';
    }
    // 7 is the length of "mailto:" alone.
    if (out.size() == 7)
        return std::nullopt; // neither an address nor a field: nothing to write to
    return out;
}

// Gives the address that may actually be opened: a mail address in its rebuilt form, web and
// telephone addresses exactly as given, nothing for the rest. Callers must open the returned text
// and not their input.
std::optional<std::string> external_address(std::string_view url) {
    if (!opens_externally(url))
        return std::nullopt;
    if (url.size() >= 7 && lowered(url.substr(0, 7)) == "mailto:")
        return safe_mailto(url);
    return std::string(url);
}

// Registers the deep-link query and the opener. `links` is captured by reference, while the
// opening function moves into its handler.
void add_app_plugins(Plugins& plugins, const DeepLinks& links, OpenUri open_uri) {
    plugins.add("plugin:deep-link|get_current",
                [&links](boost::json::value, CommandInvoker::Reply reply) {
                    auto current = links.current();
                    // Null tells the page that no link has come yet; it is a success, not an
                    // error.
                    if (!current)
                        return reply(CommandReply::success(nullptr));
                    boost::json::array out;
                    for (auto& l : *current)
                        out.emplace_back(l);
                    reply(CommandReply::success(std::move(out)));
                });
    plugins.add("plugin:opener|open_url",
                [open = std::move(open_uri)](boost::json::value args, CommandInvoker::Reply reply) {
                    using namespace commands;
                    Call call{"plugin:opener|open_url", std::nullopt};
                    // Arguments that are not an object are replaced by an empty one, so read_args
                    // has an object to look in either way.
                    if (auto* o = args.if_object())
                        call.args = std::move(*o);
                    else
                        call.args.emplace();
                    ArgValues<Req<Text>> values;
                    if (auto err = read_args(call, values, Req<Text>{"url"}))
                        return reply(CommandReply::failure(std::move(*err)));
                    const std::string& given = std::get<0>(values);
                    // Mail links keep only the fields a mail client fills in (an attachment
                    // field, which some clients honour, never reaches one).
                    const auto url = external_address(given);
                    if (!url) {
                        // The address is the page's text and may hold anything private: only its
                        // length.
                        spdlog::warn("opener: refused an address ({} bytes)", given.size());
                        return reply(CommandReply::failure("opening this address is not allowed"));
                    }
                    if (auto r = open(*url); !r)
                        return reply(CommandReply::failure(
                            fmt::format("failed to open URL: {}", r.error().message())));
                    reply(CommandReply::success(nullptr));
                });
}

// Reads the options from a nested "options" object or, without one, from the top level, so both
// argument shapes work. With a title in both places the nested one wins.
util::Result<DialogRequest> read_dialog_request(DialogRequest::Kind kind,
                                                const boost::json::value& args) {
    DialogRequest r;
    r.kind = kind;
    // Null when the arguments are not an object. Both helpers below accept null, so an open or
    // save dialog then gets plain defaults, while a message dialog fails for want of its text.
    const auto* top = args.if_object();
    const boost::json::object* options = top;
    if (top)
        if (const auto* o = top->if_contains("options"); o && o->is_object())
            options = &o->get_object();
    auto text = [](const boost::json::object* o,
                   std::string_view key) -> std::optional<std::string> {
        if (!o)
            return std::nullopt;
        const auto* v = o->if_contains(key);
        if (!v || !v->is_string())
            return std::nullopt;
        return std::string(v->get_string());
    };
    auto flag = [](const boost::json::object* o, std::string_view key) {
        const auto* v = o ? o->if_contains(key) : nullptr;
        // Only a JSON true sets a flag; the text "true" or the number 1 does not.
        return v && v->is_bool() && v->get_bool();
    };
    r.title = text(options, "title").value_or(text(top, "title").value_or(""));
    if (kind == DialogRequest::Kind::message) {
        // The message is looked for at the top level only, as is its level.
        auto message = text(top, "message");
        if (!message)
            return util::Error::msg("a message dialog needs a message");
        r.message = std::move(*message);
        const auto level = text(top, "kind").value_or("info");
        // An unknown level falls back to "info" and does not fail the call.
        r.level = level == "warning" || level == "error" ? level : "info";
        return r;
    }
    r.default_path = text(options, "defaultPath");
    r.directory = flag(options, "directory");
    // Several choices make sense for opening only; a save dialog ignores the flag.
    r.multiple = kind == DialogRequest::Kind::open && flag(options, "multiple");
    return r;
}

// Registers the three dialog commands over one shared show function. `handed` may be null, in
// which case chosen paths are not recorded; otherwise it must outlive the handlers.
void add_dialog_plugins(Plugins& plugins, ShowDialog show, HandedPaths* handed) {
    auto shared = std::make_shared<ShowDialog>(std::move(show));
    const std::pair<const char*, DialogRequest::Kind> ops[] = {
        {"plugin:dialog|message", DialogRequest::Kind::message},
        {"plugin:dialog|open", DialogRequest::Kind::open},
        {"plugin:dialog|save", DialogRequest::Kind::save},
    };
    for (const auto& [name, kind] : ops) {
        plugins.add(name, [shared, kind = kind, handed](boost::json::value args,
                                                        CommandInvoker::Reply reply) {
            auto request = read_dialog_request(kind, args);
            if (!request)
                return reply(CommandReply::failure(request.error().message()));
            (*shared)(std::move(*request), [kind, handed,
                                            reply = std::move(reply)](boost::json::value v) {
                // The chosen paths are recorded before the reply goes out, so a command that the
                // page sends on receiving them finds them already handed over. A message dialog's
                // answer is a button and not a path, so it is left out.
                if (handed && kind != DialogRequest::Kind::message) {
                    const auto use = kind == DialogRequest::Kind::save ? HandedPaths::Use::write
                                                                       : HandedPaths::Use::read;
                    // One path comes as a string and several as an array; a result of another type
                    // records nothing.
                    if (v.is_string())
                        handed->hand(std::string(v.get_string()), use);
                    if (v.is_array())
                        for (const auto& p : v.get_array())
                            if (p.is_string())
                                handed->hand(std::string(p.get_string()), use);
                }
                // Moves `v` away, so it has to stay after the loops that read it.
                reply(CommandReply::success(std::move(v)));
            });
        });
    }
}

namespace {

// The local path of a "file://" address (percent escapes decoded); nothing for other schemes
// and for a host other than the local one.
std::optional<std::string> local_path(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i])
            return std::nullopt;
    uri.remove_prefix(scheme.size());
    if (uri.starts_with("localhost/"))
        uri.remove_prefix(9);
    if (!uri.starts_with('/'))
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

// The "file://" address of an absolute local path, every byte outside the unreserved set and
// "/" percent-escaped; nothing for a relative path or one holding a NUL.
std::optional<std::string> file_uri(std::string_view path) {
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Falls back to the top level like read_dialog_request. The pointer leads into `args` and is valid
// only while that value stays alive and unchanged.
const boost::json::object* options_of(const boost::json::value& args) {
    const auto* top = args.if_object();
    if (top)
        if (const auto* o = top->if_contains("options"); o && o->is_object())
            return &o->get_object();
    return top;
}

// A missing key, a value of another type and an empty string all come back as "", so callers
// cannot tell them apart.
std::string text_of(const boost::json::object* o, std::string_view key) {
    const auto* v = o ? o->if_contains(key) : nullptr;
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

} // namespace

// Registers the clipboard commands. The handlers share ownership of `clipboard`, which keeps it
// alive for them, but hold `staged` by reference.
void add_clipboard_plugins(Plugins& plugins, std::shared_ptr<ClipboardAccess> clipboard,
                           const StagedFiles& staged) {
    using Reply = CommandInvoker::Reply;
    plugins.add("plugin:clipboard-manager|has_text", [clipboard](boost::json::value, Reply reply) {
        clipboard->read_text([reply = std::move(reply)](std::optional<std::string> text) {
            // Asks only whether a text came back, so an empty text counts as text.
            reply(CommandReply::success(text.has_value()));
        });
    });
    plugins.add("plugin:clipboard-manager|read_text", [clipboard](boost::json::value, Reply reply) {
        clipboard->read_text([reply = std::move(reply)](std::optional<std::string> text) {
            if (!text)
                return reply(CommandReply::failure("the clipboard holds no text"));
            reply(CommandReply::success(boost::json::string(*text)));
        });
    });
    plugins.add("plugin:clipboard-manager|write_text",
                [clipboard](boost::json::value args, Reply reply) {
                    const auto* o = args.if_object();
                    const auto* v = o ? o->if_contains("text") : nullptr;
                    if (!v || !v->is_string())
                        return reply(CommandReply::failure("missing required key text"));
                    clipboard->write_text(std::string(v->get_string()));
                    reply(CommandReply::success(nullptr));
                });
    auto files = [clipboard](bool list) {
        return [clipboard, list](boost::json::value, Reply reply) {
            clipboard->read_uris([list, reply = std::move(reply)](std::vector<std::string> uris) {
                boost::json::array paths;
                for (const auto& u : uris)
                    if (auto p = local_path(u))
                        paths.emplace_back(*p);
                if (list)
                    return reply(CommandReply::success(std::move(paths)));
                reply(CommandReply::success(!paths.empty()));
            });
        };
    };
    plugins.add("plugin:clipboard-manager|has_files", files(false));
    plugins.add("plugin:clipboard-manager|read_files", files(true));
    plugins.add("plugin:clipboard-manager|write_files", [clipboard, &staged](
                                                            boost::json::value args, Reply reply) {
        const auto* o = args.if_object();
        const auto* v = o ? o->if_contains("paths") : nullptr;
        // An empty list is refused like a missing one, so this command cannot be used to clear the
        // clipboard.
        if (!v || !v->is_array() || v->get_array().empty())
            return reply(CommandReply::failure("missing required key paths"));
        std::vector<std::string> uris;
        // All or nothing: the first path that is refused answers the call and returns, before
        // write_uris has touched the clipboard.
        for (const auto& p : v->get_array()) {
            auto uri = p.is_string() ? file_uri(p.get_string()) : std::nullopt;
            if (!uri)
                return reply(
                    CommandReply::failure("a clipboard file must be an absolute local path"));
            // The path is looked up exactly as the page sent it, not in its escaped form.
            if (!staged.contains(std::string(p.get_string()))) {
                spdlog::warn("clipboard: refused to put a file on the clipboard that the "
                             "app did not stage");
                return reply(CommandReply::failure(
                    "only a file copied in the app can be put on the clipboard"));
            }
            uris.push_back(std::move(*uri));
        }
        clipboard->write_uris(std::move(uris));
        reply(CommandReply::success(nullptr));
    });
}

void add_notification_plugins(Plugins& plugins, Desktop& desktop) {
    using Reply = CommandInvoker::Reply;
    // No permission is asked of the user: this query and the request below both answer yes at
    // once.
    plugins.add("plugin:notification|is_permission_granted",
                [](boost::json::value, Reply reply) { reply(CommandReply::success(true)); });
    plugins.add("plugin:notification|request_permission",
                [](boost::json::value, Reply reply) { reply(CommandReply::success("granted")); });
    plugins.add("plugin:notification|notify", [&desktop](boost::json::value args, Reply reply) {
        const auto* o = options_of(args);
        // Only the title and the body come from the page; the other fields keep their defaults.
        NotificationRequest request;
        request.title = text_of(o, "title");
        request.body = text_of(o, "body");
        // A title of the wrong type reads as empty and is refused here too; an empty body is
        // accepted.
        if (request.title.empty())
            return reply(CommandReply::failure("a notification needs a title"));
        desktop.show_notification(std::move(request));
        // Success means that the request was handed to the desktop, not that the notification was
        // seen.
        reply(CommandReply::success(nullptr));
    });
}

} // namespace zuvo::app
