#include "shell/app.hpp"

#include "commands/command_runtime.hpp"
#include "commands/connection_commands.hpp"
#include "commands/dispatcher.hpp"
#include "local/app_info.hpp"
#include "local/profiles.hpp"
#include "log/app_logging.hpp"
#include "shell/bridge_script.hpp"
#include "shell/close_question.hpp"
#include "shell/event_batcher.hpp"
#include "shell/main_thread.hpp"
#include "shell/notifications.hpp"
#include "shell/plugins.hpp"
#include "shell/startup_env.hpp"
#include "shell/ui_assets.hpp"
#include "shell/ui_files.hpp"
#include "shell/web_data.hpp"
#include "state/state.hpp"

#include <zuvo/util/env_compat.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include <sys/stat.h>

namespace zuvo::app::shell {

namespace {

constexpr const char* app_id = "com.zuvo.app";
// Taken while the program is loaded, before main: start-up times count from here.
const auto process_started = std::chrono::steady_clock::now();
constexpr const char* ui_scheme = "zuvo-ui";
constexpr const char* ui_start = "zuvo-ui://app/";
// The app's documents, as a WebKit URL pattern.
constexpr const char* ui_pages = "zuvo-ui://app/*";

bool is_app_document(std::string_view uri) {
    return uri.rfind(ui_start, 0) == 0;
}

// Hands an address to the desktop's default application for it.
// The desktop's clipboard, touched on the main thread only.
class GtkClipboardAccess final : public ClipboardAccess {
public:
    void read_text(std::function<void(std::optional<std::string>)> answer) override {
        post([answer = std::move(answer)]() mutable {
            auto* held = new std::function<void(std::optional<std::string>)>(std::move(answer));
            gtk_clipboard_request_text(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                +[](GtkClipboard*, const gchar* text, gpointer data) {
                    std::unique_ptr<std::function<void(std::optional<std::string>)>> fn(
                        static_cast<std::function<void(std::optional<std::string>)>*>(data));
                    (*fn)(text ? std::optional<std::string>(text) : std::nullopt);
                },
                held);
        });
    }
    void write_text(std::string text) override {
        post([text = std::move(text)] {
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
            gtk_clipboard_store(cb);
        });
    }
    void read_uris(std::function<void(std::vector<std::string>)> answer) override {
        post([answer = std::move(answer)]() mutable {
            auto* held = new std::function<void(std::vector<std::string>)>(std::move(answer));
            gtk_clipboard_request_uris(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                +[](GtkClipboard*, gchar** uris, gpointer data) {
                    std::unique_ptr<std::function<void(std::vector<std::string>)>> fn(
                        static_cast<std::function<void(std::vector<std::string>)>*>(data));
                    std::vector<std::string> out;
                    for (gchar** u = uris; u && *u; ++u)
                        out.emplace_back(*u);
                    (*fn)(std::move(out));
                },
                held);
        });
    }
    // Offered as a URI list and as the file managers' "copied files", so that pasting into
    // a file manager copies the files and pasting into a text field gives their addresses.
    void write_uris(std::vector<std::string> uris) override {
        post([uris = std::move(uris)] {
            static const GtkTargetEntry targets[] = {
                {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 0},
                {const_cast<gchar*>("text/uri-list"), 0, 1},
                {const_cast<gchar*>("UTF8_STRING"), 0, 2},
                {const_cast<gchar*>("text/plain"), 0, 2},
            };
            auto* held = new std::vector<std::string>(uris);
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            const bool set = gtk_clipboard_set_with_data(
                cb, targets, G_N_ELEMENTS(targets),
                +[](GtkClipboard*, GtkSelectionData* out, guint info, gpointer data) {
                    const auto& list = *static_cast<std::vector<std::string>*>(data);
                    std::string text = info == 0 ? "copy" : "";
                    for (const auto& u : list) {
                        if (!text.empty())
                            text += info == 1 ? "\r\n" : "\n";
                        text += u;
                    }
                    if (info == 1)
                        text += "\r\n";
                    gtk_selection_data_set(out, gtk_selection_data_get_target(out), 8,
                                           reinterpret_cast<const guchar*>(text.data()),
                                           static_cast<gint>(text.size()));
                },
                +[](GtkClipboard*, gpointer data) {
                    delete static_cast<std::vector<std::string>*>(data);
                },
                held);
            if (!set)
                delete held;
        });
    }
};

util::Result<void> open_uri(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        return {};
    auto e = util::Error::msg(error ? error->message : "no application for the address");
    if (error)
        g_error_free(error);
    return e;
}

// A handle to something that lives as long as the process: shared without owning it.
template <class T> std::shared_ptr<T> unowned(T& object) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

// Everything the window needs, alive from start-up until the process ends.
class Shell final : public Desktop {
public:
    Shell(const RunOptions& options, std::shared_ptr<const Host> host,
          std::shared_ptr<AppState> state)
        : options_(options), host_(std::move(host)), state_(std::move(state)),
          files_(embedded_ui_assets()),
          sink_([](std::function<void()> fn, unsigned delay) { post_idle(std::move(fn), delay); },
                [this](const EventBatcher::Batch& batch, std::function<void(bool)> done) {
                    deliver(batch, std::move(done));
                }),
          // Command tasks run on threads of their own; their answers come back to the main
          // thread (on_invoke), which alone touches the web view.
          runtime_(2), dispatcher_(runtime_.executor(),
                                   commands::CommandContext{state_, host_, unowned<Desktop>(*this),
                                                            unowned<EventSink>(sink_)},
                                   &plugins_) {
        add_app_plugins(plugins_, deep_links_, open_uri);
        show_dialog_ = options_.show_dialog ? options_.show_dialog
                                            : ShowDialog([this](DialogRequest r, DialogAnswer a) {
                                                  show_native_dialog(std::move(r), std::move(a));
                                              });
        add_dialog_plugins(plugins_, show_dialog_, &state_->handed_paths);
        add_clipboard_plugins(plugins_, std::make_shared<GtkClipboardAccess>(),
                              state_->staged_files);
        add_notification_plugins(plugins_, *this);
        if (options_.add_plugins)
            options_.add_plugins(plugins_, sink_);
    }

    int run(int argc, char** argv) {
        app_ = gtk_application_new(app_id, G_APPLICATION_HANDLES_COMMAND_LINE);
        g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<Shell*>(self)->setup_hook();
                         }),
                         this);
        g_signal_connect(app_, "command-line",
                         G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) {
                             return static_cast<Shell*>(self)->on_command_line(cl);
                         }),
                         this);
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
            const int status = fatal(error->message);
            g_error_free(error);
            return status;
        }
        // Ctrl+C and a stop signal end the first copy as closing its window does (status 0); a
        // second one restores the default, which ends the process at once.
        if (!g_application_get_is_remote(G_APPLICATION(app_))) {
            for (int sig : {SIGINT, SIGTERM})
                g_unix_signal_add(
                    sig,
                    +[](gpointer app) -> gboolean {
                        g_application_quit(G_APPLICATION(app));
                        return G_SOURCE_REMOVE;
                    },
                    app_);
        }
        // A second copy hands its command line to the first and ends here.
        const int status = g_application_run(G_APPLICATION(app_), argc, argv);
        sink_.close();
        commands::end_connection(*state_, runtime_.executor(), std::chrono::seconds(2));
        runtime_.stop();
        g_object_unref(app_);
        return status;
    }

    // The application cannot be built or started: one line on standard error, one record in
    // the log, exit status 1.
    static int fatal(const char* error) {
        std::fprintf(stderr, "fatal: the application runtime exited with an error: %s\n", error);
        spdlog::error("application runtime exited with an error; error={}", error);
        return 1;
    }

    // Native dialogs, modal to the window; called on the main thread by the plug-in.
    void show_native_dialog(DialogRequest request, DialogAnswer answer) {
        GtkWindow* parent = window_ ? GTK_WINDOW(window_) : nullptr;
        auto* held = new DialogAnswer(std::move(answer));
        GtkWidget* dialog = nullptr;
        if (request.kind == DialogRequest::Kind::question) {
            dialog = gtk_message_dialog_new(
                parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", request.message.c_str());
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
            for (std::size_t i = 0; i < request.choices.size(); ++i)
                gtk_dialog_add_button(GTK_DIALOG(dialog), request.choices[i].second.c_str(),
                                      static_cast<gint>(i));
            if (!request.choices.empty())
                gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                                static_cast<gint>(request.choices.size() - 1));
            auto* values = new std::vector<std::string>();
            for (const auto& c : request.choices)
                values->push_back(c.first);
            g_object_set_data_full(
                G_OBJECT(dialog), "zuvo-choices", values,
                +[](gpointer v) { delete static_cast<std::vector<std::string>*>(v); });
            g_signal_connect(
                dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                    std::unique_ptr<DialogAnswer> a(static_cast<DialogAnswer*>(data));
                    const auto* values = static_cast<const std::vector<std::string>*>(
                        g_object_get_data(G_OBJECT(d), "zuvo-choices"));
                    boost::json::value result = nullptr;
                    if (response >= 0 && values && std::size_t(response) < values->size())
                        result = boost::json::string((*values)[std::size_t(response)]);
                    gtk_widget_destroy(GTK_WIDGET(d));
                    (*a)(std::move(result));
                }),
                held);
        } else if (request.kind == DialogRequest::Kind::message) {
            const GtkMessageType type = request.level == "error"     ? GTK_MESSAGE_ERROR
                                        : request.level == "warning" ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
            dialog = gtk_message_dialog_new(
                parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                GTK_BUTTONS_OK, "%s", request.message.c_str());
            g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                                 std::unique_ptr<DialogAnswer> a(static_cast<DialogAnswer*>(data));
                                 gtk_widget_destroy(GTK_WIDGET(d));
                                 (*a)(nullptr);
                             }),
                             held);
        } else {
            const bool save = request.kind == DialogRequest::Kind::save;
            const GtkFileChooserAction action =
                save ? GTK_FILE_CHOOSER_ACTION_SAVE
                     : (request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                          : GTK_FILE_CHOOSER_ACTION_OPEN);
            dialog = gtk_file_chooser_dialog_new(
                request.title.empty() ? nullptr : request.title.c_str(), parent, action, "_Cancel",
                GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_select_multiple(chooser, request.multiple);
            if (request.default_path) {
                const std::filesystem::path p(*request.default_path);
                if (save && p.has_parent_path())
                    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
                if (save)
                    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
                else
                    gtk_file_chooser_set_current_folder(chooser, p.c_str());
            }
            g_object_set_data(G_OBJECT(dialog), "zuvo-multiple",
                              GINT_TO_POINTER(request.multiple ? 1 : 0));
            g_signal_connect(
                dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                    std::unique_ptr<DialogAnswer> a(static_cast<DialogAnswer*>(data));
                    boost::json::value result = nullptr;
                    if (response == GTK_RESPONSE_ACCEPT) {
                        const bool many = g_object_get_data(G_OBJECT(d), "zuvo-multiple");
                        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                        boost::json::array paths;
                        for (GSList* n = names; n; n = n->next) {
                            paths.emplace_back(static_cast<const char*>(n->data));
                            g_free(n->data);
                        }
                        g_slist_free(names);
                        if (many)
                            result = std::move(paths);
                        else if (!paths.empty())
                            result = paths.front();
                    }
                    gtk_widget_destroy(GTK_WIDGET(d));
                    (*a)(std::move(result));
                }),
                held);
        }
        if (!request.title.empty())
            gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_widget_show(dialog);
    }

    // The page's alert goes to the message dialog; the page waits until it is closed. The
    // other script dialogs stay WebKit's own.
    gboolean on_script_dialog(WebKitScriptDialog* dialog) {
        if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
            return FALSE;
        DialogRequest request;
        request.kind = DialogRequest::Kind::message;
        request.title = "Zuvo";
        request.message = webkit_script_dialog_get_message(dialog);
        webkit_script_dialog_ref(dialog);
        show_dialog_(std::move(request), [dialog](boost::json::value) {
            post_idle([dialog] {
                webkit_script_dialog_close(dialog);
                webkit_script_dialog_unref(dialog);
            });
        });
        return TRUE;
    }

    // Desktop

    void show_notification(NotificationRequest request) override {
        shell::show_notification(std::move(request), [this](const std::string& target) {
            bring_main_window_to_foreground();
            sink_.emit("zuvo:notification-activated", boost::json::string(target));
        });
    }

    void bring_main_window_to_foreground() override {
        post([this] {
            if (!window_)
                return;
            GtkWindow* w = GTK_WINDOW(window_);
            gtk_widget_show(window_);
            gtk_window_deiconify(w);
            gtk_window_present(w);
            gtk_window_set_urgency_hint(w, TRUE);
        });
    }

private:
    // Runs once before the first event: registers the deep-link scheme with the desktop,
    // creates the app's configuration folder, makes it the home of the app's files and reads
    // the profiles from there. Nothing here stops the start.
    void setup_hook() {
        register_deep_link_scheme();
        const auto config = std::filesystem::path(g_get_user_config_dir()) / app_id;
        // Private: the profiles saved here hold tokens.
        std::error_code ec;
        std::filesystem::create_directories(config.parent_path(), ec);
        ::mkdir(config.c_str(), 0700);
        set_app_config_dir(config);
        state_->replace_profiles(load_profiles(*host_));
    }

    // The zuvo: scheme's handler. When the installed package's desktop entry (this id, in the
    // first system data folder that has one) starts this very program, that entry handles it.
    // Any other copy (a build folder, an unpacked tarball) writes an entry of its own under
    // another id, so that it never hides the packaged entry nor outlives it under its name. An
    // entry of the packaged id that an older start wrote into the user's folder is removed.
    void register_deep_link_scheme() {
        gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
        if (!exe)
            return;
        const std::string self = exe;
        g_free(exe);
        const std::string packaged = std::string(app_id) + ".desktop";
        const auto dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
        std::error_code ec;
        if (written_by_app(dir / packaged))
            std::filesystem::remove(dir / packaged, ec);
        GDesktopAppInfo* info = nullptr;
        if (packaged_entry_starts(packaged, self)) {
            info = g_desktop_app_info_new(packaged.c_str());
        } else {
            const auto file = dir / (std::string(app_id) + "-user.desktop");
            if (!write_user_entry(dir, file, self))
                return;
            info = g_desktop_app_info_new_from_filename(file.c_str());
        }
        if (info) {
            g_app_info_set_as_default_for_type(G_APP_INFO(info), "x-scheme-handler/zuvo", nullptr);
            g_object_unref(info);
        }
    }

    // Whether the first system desktop entry named `id` starts the program at `self`.
    static bool packaged_entry_starts(const std::string& id, const std::string& self) {
        for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) {
            const auto path = std::filesystem::path(*d) / "applications" / id;
            if (!std::filesystem::exists(path))
                continue;
            GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
            if (!info)
                return false;
            gchar* program = g_find_program_in_path(g_app_info_get_executable(G_APP_INFO(info)));
            g_object_unref(info);
            std::error_code ec;
            const bool same = program && std::filesystem::equivalent(program, self, ec);
            g_free(program);
            return same;
        }
        return false;
    }

    static std::string user_entry_text(const std::string& exe) {
        gchar* quoted = g_shell_quote(exe.c_str());
        std::string entry = std::string("[Desktop Entry]\nType=Application\nName=Zuvo\nExec=") +
                            quoted + " %u\nTerminal=false\nNoDisplay=true\n" +
                            "MimeType=x-scheme-handler/zuvo;\n";
        g_free(quoted);
        return entry;
    }

    // Whether `file` is an entry in the form the app writes (of any program path).
    static bool written_by_app(const std::filesystem::path& file) {
        std::ifstream in(file);
        if (!in)
            return false;
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const std::string form = user_entry_text("");
        const auto exec_at = form.find("Exec=") + 5;
        return text.starts_with(form.substr(0, exec_at)) &&
               text.ends_with(form.substr(form.find(" %u\n")));
    }

    // Written whole: a temporary file beside it, renamed over the old one.
    static bool write_user_entry(const std::filesystem::path& dir,
                                 const std::filesystem::path& file, const std::string& exe) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        auto tmp = file;
        tmp += ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << user_entry_text(exe);
            if (!out.flush())
                return false;
        }
        std::filesystem::rename(tmp, file, ec);
        return !ec;
    }

    // The first launch opens the window; each later one hands its arguments over: deep links
    // go to the page, and the window is asked to come to the front.
    int on_command_line(GApplicationCommandLine* cl) {
        int argc = 0;
        gchar** argv = g_application_command_line_get_arguments(cl, &argc);
        std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        g_strfreev(argv);
        const auto links = find_deep_links(args);
        deep_links_.add(links);
        if (!window_) {
            create_window();
        } else {
            spdlog::info("shell: second launch handed over ({} deep links)", links.size());
            if (!links.empty()) {
                boost::json::array urls;
                for (const auto& l : links)
                    urls.emplace_back(l);
                sink_.emit("zuvo:deep-link", boost::json::object{{"urls", std::move(urls)}});
            }
            request_focus();
        }
        return 0;
    }

    // Asks for the keyboard focus and nothing more: the window is not shown, restored or moved,
    // so a minimised window stays minimised (and cannot take the focus).
    void request_focus() {
        GdkWindow* w = gtk_widget_get_window(window_);
        if (!w || !gtk_widget_get_visible(window_) ||
            (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED))
            return;
        gdk_window_focus(w, GDK_CURRENT_TIME);
    }

    void create_window() {
        // The page's stored data and WebKit's caches, in folders named here and closed to
        // others before WebKit first writes to them.
        const auto dirs = web_data_dirs(g_get_user_data_dir(), g_get_user_cache_dir());
        if (auto r = prepare_web_data_dirs(dirs); !r)
            spdlog::warn("shell: {}", r.error().joined());
        WebKitWebsiteDataManager* data =
            webkit_website_data_manager_new("base-data-directory", dirs.data.c_str(),
                                            "base-cache-directory", dirs.cache.c_str(), nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        // One page that loads its files from the app: no back/forward pages nor a large
        // resource cache to keep.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(
            context, ui_scheme,
            [](WebKitURISchemeRequest* request, gpointer self) {
                static_cast<Shell*>(self)->serve(request);
            },
            this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, ui_scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ui_scheme);
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(
                context, "automation-started",
                G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                    static_cast<Shell*>(self)->on_automation(session);
                }),
                this);
        }

        g_signal_connect(
            context, "download-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                static_cast<Shell*>(self)->on_download(download);
            }),
            this);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, bridge_handler, bridge_world);
        g_signal_connect(
            content, "script-message-with-reply-received::zuvoInvoke",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                static_cast<Shell*>(self)->on_invoke(value, reply);
                return TRUE;
            }),
            this);
        // Only the app's own documents get the bridge; a blank page or anything else the window
        // might come to show has none.
        const gchar* const bridge_pages[] = {ui_pages, nullptr};
        WebKitUserScript* script = webkit_user_script_new_for_world(
            bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, bridge_pages, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        if (options_.automation) {
            WebKitUserScript* flag = webkit_user_script_new(
                "window.__zuvoAutomation = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, flag);
            webkit_user_script_unref(flag);
        }

        view_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                         content, "is-controlled-by-automation", options_.automation, nullptr));
        g_object_unref(context);
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        disable_opportunistic_collection(settings);
        // What the page never uses.
        disable_features(settings, {"Gamepads", "SpeechSynthesisAPI"});
        // The terminals draw with WebGL where a GPU does the drawing (the page takes xterm.js's
        // WebGL renderer when a WebGL2 context comes up). WebKit hides the GL renderer's name
        // from the page, so the page cannot tell Mesa's software rasteriser from a GPU: here
        // WebGL stays off without a GPU render node, and the page keeps the DOM renderer.
        const bool webgl = hardware_gl() || options_.webgl_without_gpu;
        if (!webgl)
            disable_features(settings, {"WebGL"});
        spdlog::info("shell: WebGL {}", webgl ? "offered to the page" : "off (no GPU render node)");
        g_signal_connect(view_, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                        WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                             return static_cast<Shell*>(self)->decide_policy(d, type);
                         }),
                         this);
        g_signal_connect(view_, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
                             static_cast<Shell*>(self)->on_web_process_gone(reason);
                         }),
                         this);
        g_signal_connect(
            view_, "script-dialog",
            G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer self) -> gboolean {
                return static_cast<Shell*>(self)->on_script_dialog(d);
            }),
            this);
        // Files dropped on the window from another program, and files on the clipboard when
        // the user pastes, are the user's choice: the raw-path commands may read them for a
        // while. A drag the page started (its source is a widget of this app) carries what the
        // page put in it, not a choice of the user's, and hands nothing.
        g_signal_connect(view_, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint,
                                        GtkSelectionData* data, guint, guint, gpointer self) {
                             if (gtk_drag_get_source_widget(drag))
                                 return;
                             gchar** uris = gtk_selection_data_get_uris(data);
                             static_cast<Shell*>(self)->hand_uris(uris);
                             g_strfreev(uris);
                         }),
                         this);
        // A paste is a key the user pressed in the window (seen by the window below, before the
        // web view's own key handling) or the Paste of WebKit's own context menu: both reach the
        // shell before the page hears of them, and no script can make either happen.
        g_signal_connect(view_, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult*, gpointer self) -> gboolean {
                             static_cast<Shell*>(self)->watch_menu_paste(menu);
                             return FALSE;
                         }),
                         this);
        g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                             auto* shell = static_cast<Shell*>(self);
                             if (shell->window_)
                                 gtk_widget_destroy(shell->window_);
                         }),
                         this);

        window_ = gtk_application_window_new(app_);
        gtk_window_set_title(GTK_WINDOW(window_), "Zuvo");
        gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 800);
        GdkGeometry min{};
        min.min_width = 800;
        min.min_height = 600;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &min, GDK_HINT_MIN_SIZE);
        g_signal_connect(window_, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                             if (is_paste_key(key))
                                 static_cast<Shell*>(self)->hand_pasted_files();
                             return FALSE;
                         }),
                         this);
        // A close request waits while the page and the user say what becomes of unsaved work.
        g_signal_connect(window_, "delete-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             return !static_cast<Shell*>(self)->close_question_.request();
                         }),
                         this);
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* shell = static_cast<Shell*>(self);
                             shell->window_ = nullptr;
                             shell->view_ = nullptr;
                             shell->sink_.close();
                         }),
                         this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 static_cast<Shell*>(self)->log_first_paint();
                         }),
                         this);
        webkit_web_view_load_uri(view_, ui_start);
        gtk_widget_show_all(window_);
    }

    // Runs `body` (the body of an async function) in the page and hands its JSON result to
    // `done` on the main thread; nothing when it failed or did not end within `limit`.
    using PageAnswer = CloseQuestion::PageAnswer;
    void ask_page(const char* body, std::chrono::milliseconds limit, PageAnswer done) {
        struct Ask {
            PageAnswer done;
            GCancellable* cancel = g_cancellable_new();
            guint timer = 0;
            bool answered = false;
            ~Ask() { g_object_unref(cancel); }
            void answer(std::optional<boost::json::value> v) {
                if (answered)
                    return;
                answered = true;
                done(std::move(v));
            }
        };
        auto ask = std::make_shared<Ask>();
        ask->done = std::move(done);
        if (!view_)
            return ask->answer(std::nullopt);
        ask->timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
            +[](gpointer data) -> gboolean {
                auto& a = **static_cast<std::shared_ptr<Ask>*>(data);
                a.timer = 0;
                g_cancellable_cancel(a.cancel);
                a.answer(std::nullopt);
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Ask>(ask),
            +[](gpointer data) { delete static_cast<std::shared_ptr<Ask>*>(data); });
        webkit_web_view_call_async_javascript_function(
            view_, body, -1, nullptr, nullptr, "zuvo-close", ask->cancel,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Ask>> held(
                    static_cast<std::shared_ptr<Ask>*>(data));
                Ask& a = **held;
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                std::optional<boost::json::value> out;
                if (v) {
                    gchar* json = jsc_value_to_json(v, 0);
                    boost::system::error_code ec;
                    auto parsed = boost::json::parse(json ? json : "null", ec);
                    g_free(json);
                    if (!ec)
                        out = std::move(parsed);
                    g_object_unref(v);
                }
                if (error)
                    g_error_free(error);
                if (a.timer) {
                    g_source_remove(a.timer);
                    a.timer = 0;
                }
                a.answer(std::move(out));
            },
            new std::shared_ptr<Ask>(ask));
    }

    // The local files among `uris` ("file:" addresses) become handed paths to read.
    void hand_uris(gchar** uris) {
        for (gchar** u = uris; u && *u; ++u)
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                state_->handed_paths.hand(path, HandedPaths::Use::read);
                g_free(path);
            }
    }

    // Control+V and Shift+Insert, with no other modifier that makes them another shortcut.
    static bool is_paste_key(const GdkEventKey* key) {
        const guint mods = key->state & gtk_accelerator_get_default_mod_mask();
        const guint k = gdk_keyval_to_lower(key->keyval);
        return (k == GDK_KEY_v && mods == GDK_CONTROL_MASK) ||
               ((k == GDK_KEY_Insert || k == GDK_KEY_KP_Insert) && mods == GDK_SHIFT_MASK);
    }

    // The user pasted: the files on the clipboard may be read by the raw-path commands. What
    // the app itself put there (the page's text, staged files, a copy inside the page) is not
    // the user's choice of a local file, so while the app owns the clipboard only the files it
    // staged from the page's own bytes are handed.
    void hand_pasted_files() {
        // GDK knows other programs' windows too (as foreign ones, once it saw them own a
        // selection): only a window of its own makes the clipboard the app's.
        GdkWindow* owner = gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD);
        const bool own = owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
        auto* held = new std::pair<Shell*, bool>(this, own);
        gtk_clipboard_request_uris(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            +[](GtkClipboard*, gchar** uris, gpointer data) {
                std::unique_ptr<std::pair<Shell*, bool>> paste(
                    static_cast<std::pair<Shell*, bool>*>(data));
                paste->first->hand_clipboard_uris(uris, paste->second);
            },
            held);
    }
    void hand_clipboard_uris(gchar** uris, bool own) {
        std::size_t handed = 0;
        for (gchar** u = uris; u && *u; ++u)
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                if (!own || state_->staged_files.contains(path)) {
                    state_->handed_paths.hand(path, HandedPaths::Use::read);
                    ++handed;
                }
                g_free(path);
            }
        if (handed)
            spdlog::info("shell: a paste handed {} clipboard file(s) to the page", handed);
    }

    // WebKit's own context menu: its Paste item hands the clipboard's files as the keys do.
    void watch_menu_paste(WebKitContextMenu* menu) {
        for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(i->data);
            if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_PASTE)
                continue;
            GAction* action = webkit_context_menu_item_get_gaction(item);
            if (action && G_IS_SIMPLE_ACTION(action))
                g_signal_connect(action, "activate",
                                 G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                                     static_cast<Shell*>(self)->hand_pasted_files();
                                 }),
                                 this);
        }
    }

    // WebKit runs the page's collections in the idle time between frames: eden ones whenever
    // it can, a full one only when a whole frame's time is idle. Terminals that receive output
    // draw every frame, so no full collection came, and the rows they drew, which live long
    // enough to be promoted, piled up as old garbage (hundreds of MiB within minutes). Without
    // the idle-time scheduling, collections come from allocation, and JavaScriptCore turns one
    // into a full collection when the old generation outgrows its share.
    static void disable_opportunistic_collection(WebKitSettings* settings) {
        const bool found =
            disable_features(settings, {"OpportunisticSweepingAndGarbageCollection"}) > 0;
        spdlog::info("shell: idle-time collections {}",
                     found ? "turned off" : "not offered by WebKit");
    }

    // Turns off the WebKit features of these identifiers; gives how many of them WebKit offers.
    static std::size_t disable_features(WebKitSettings* settings,
                                        std::initializer_list<std::string_view> ids) {
        WebKitFeatureList* features = webkit_settings_get_all_features();
        std::size_t found = 0;
        for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
            WebKitFeature* f = webkit_feature_list_get(features, i);
            const char* name = webkit_feature_get_identifier(f);
            for (auto id : ids)
                if (name && id == name) {
                    webkit_settings_set_feature_enabled(settings, f, FALSE);
                    ++found;
                }
        }
        webkit_feature_list_unref(features);
        return found;
    }

    // The page's web process ended (a crash, its memory limit): the page is loaded afresh, as
    // at start-up, and builds its state again. What waited for the old page is dropped, and
    // readers held back by it go on.
    void on_web_process_gone(WebKitWebProcessTerminationReason reason) {
        const char* why = "ended";
        switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            why = "crashed";
            break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            why = "exceeded its memory limit";
            break;
        default:
            break;
        }
        spdlog::error("shell: the page's web process {} - loading the page again", why);
        sink_.restart();
        if (view_)
            webkit_web_view_load_uri(view_, ui_start);
    }

    // Start-up time for the log (and the start-up benchmark): the first frame drawn after the
    // page has loaded, and then the page's own marks, its first view's content on the screen
    // and the view fully drawn.
    void log_first_paint() {
        if (first_paint_logged_ || !window_)
            return;
        first_paint_logged_ = true;
        log_start_mark("content", "first content");
        log_start_mark("drawn", "fully drawn");
        GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
        if (!clock)
            return;
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer self) {
                             g_signal_handlers_disconnect_by_data(c, self);
                             const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - process_started);
                             spdlog::info("shell: first paint {} ms after start", ms.count());
                         }),
                         this);
        gtk_widget_queue_draw(window_);
    }

    // Logs `what` when the page's start mark `mark` has been reached, timed by the shell's
    // clock as the first paint is.
    void log_start_mark(const char* mark, const char* what) {
        const std::string body =
            std::string(
                "while (!window.__zuvoStartMarks) await new Promise((r) => setTimeout(r, 10)); "
                "await window.__zuvoStartMarks.") +
            mark + "; return true;";
        ask_page(body.c_str(), std::chrono::seconds(30),
                 [what](std::optional<boost::json::value> answer) {
                     if (!answer || !answer->is_bool() || !answer->get_bool())
                         return;
                     const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - process_started);
                     spdlog::info("shell: {} {} ms after start", what, ms.count());
                 });
    }

    // The app's scheme: embedded files only, by path; nothing of the request reaches the disk.
    void serve(WebKitURISchemeRequest* request) {
        const UiResponse r = files_.serve(webkit_uri_scheme_request_get_path(request));
        GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The header list replaces the response's headers: the media type goes in it as well.
        soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
        for (const auto& [name, value] : r.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // The window shows the app's scheme only. Links to the web, mail and telephone open in
    // the desktop's default application when the user clicked them; everything else stops.
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view u = uri ? uri : "";
        const bool ours = is_app_document(u);
        // A file the page made itself (an export through a download link) is saved, not shown.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            u.rfind(std::string("blob:") + ui_start, 0) == 0) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        const bool blank = u == "about:blank" || u == "about:srcdoc";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (ours || blank)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        gchar* scheme = g_uri_parse_scheme(uri ? uri : "");
        const std::string s = scheme ? scheme : "";
        g_free(scheme);
        // A clicked mail link is rebuilt as the page's own call would be.
        const auto external =
            webkit_navigation_action_is_user_gesture(action) ? external_address(u) : std::nullopt;
        if (external) {
            if (auto r = open_uri(*external); !r)
                spdlog::warn("shell: the desktop could not open a {}: address: {}", s,
                             r.error().message());
        } else {
            spdlog::warn("shell: navigation to {} blocked",
                         s.empty() ? "an invalid address" : s + ":");
        }
        return TRUE;
    }

    // A call from the page's bridge: {name, args}. The reply goes back on the main thread.
    void on_invoke(JSCValue* value, WebKitScriptMessageReply* reply) {
        gchar* json = jsc_value_to_json(value, 0);
        boost::system::error_code ec;
        boost::json::value call = boost::json::parse(json ? json : "", ec);
        g_free(json);
        const auto* obj = call.if_object();
        const auto* name = obj ? obj->if_contains("name") : nullptr;
        if (ec || !name || !name->is_string()) {
            webkit_script_message_reply_return_error_message(reply, "invalid command call");
            return;
        }
        // The bridge world names the document it runs in; the page's own world cannot reach the
        // handler to say otherwise. Both it and the window's document must be the app's.
        const auto* from = obj->if_contains("document");
        const char* shown = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        if (!from || !from->is_string() || !is_app_document(from->get_string()) || !shown ||
            !is_app_document(shown)) {
            spdlog::warn("shell: command {} refused: not called from the app's page",
                         std::string(name->get_string()));
            webkit_script_message_reply_return_error_message(reply, "invalid command call");
            return;
        }
        boost::json::value args = obj->contains("args") ? obj->at("args") : boost::json::object{};
        webkit_script_message_reply_ref(reply);
        JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        // Answered exactly once, on the main thread, whatever thread the command answers on.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto answer = [reply, js, answered](CommandReply r) {
            if (answered->exchange(true))
                return;
            post([reply, js, r = std::move(r)] {
                if (r.ok) {
                    const std::string text = boost::json::serialize(r.value);
                    JSCValue* v = jsc_value_new_from_json(js, text.c_str());
                    webkit_script_message_reply_return_value(reply, v);
                    g_object_unref(v);
                } else {
                    const auto* s = r.value.if_string();
                    const std::string text = s ? std::string(*s) : boost::json::serialize(r.value);
                    webkit_script_message_reply_return_error_message(reply, text.c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            });
        };
        // A throwing command is a bug: it stops here, and the page gets an error, not a hang.
        try {
            dispatcher_.invoke(std::string(name->get_string()), std::move(args), answer);
        } catch (const std::exception& e) {
            spdlog::error("shell: command {} failed: {}", std::string(name->get_string()),
                          e.what());
            answer(CommandReply::failure("internal error"));
        }
    }

    // One batch in flight: the page's delivery function answers once its handlers ran.
    void deliver(const EventBatcher::Batch& batch, std::function<void(bool)> done) {
        if (!view_)
            return done(false);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch.json.c_str()));
        g_variant_builder_add(&builder, "{sv}", "meta", g_variant_new_string(batch.meta.c_str()));
        g_variant_builder_add(&builder, "{sv}", "out", g_variant_new_string(batch.out.c_str()));
        // Held here and released after the call: WebKit reads the arguments during the call
        // but does not take the floating reference, which left every batch's copy behind.
        GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
        auto* callback = new std::function<void(bool)>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            view_, deliver_function, -1, args, nullptr, "zuvo-events", nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(bool)>> cb(
                    static_cast<std::function<void(bool)>*>(data));
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                const bool taken = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
                if (v)
                    g_object_unref(v);
                if (error)
                    g_error_free(error);
                (*cb)(taken);
            },
            callback);
        g_variant_unref(args);
    }

    // A download the page started goes to the user's download folder (the home folder when
    // there is none) under the suggested name reduced to one safe component, never over an
    // existing file; the page learns where it went, or why it failed.
    void on_download(WebKitDownload* download) {
        webkit_download_set_allow_overwrite(download, FALSE);
        g_signal_connect(
            download, "decide-destination",
            G_CALLBACK(+[](WebKitDownload* d, const gchar* suggested, gpointer) -> gboolean {
                const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
                const std::filesystem::path dir = special ? special : g_get_home_dir();
                std::error_code ec;
                std::filesystem::create_directories(dir, ec);
                const auto path = dir / free_name(dir, safe_file_name(suggested ? suggested : ""));
                gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
                if (uri)
                    webkit_download_set_destination(d, uri);
                g_free(uri);
                return TRUE;
            }),
            nullptr);
        g_signal_connect(
            download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer self) {
                auto* shell = static_cast<Shell*>(self);
                if (g_object_get_data(G_OBJECT(d), "zuvo-failed"))
                    return;
                const gchar* uri = webkit_download_get_destination(d);
                gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
                const std::string saved = path ? path : "";
                g_free(path);
                spdlog::info("shell: download saved to {}", saved);
                shell->sink_.emit("zuvo:download-finished", boost::json::object{{"path", saved}});
            }),
            this);
        g_signal_connect(download, "failed",
                         G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer self) {
                             g_object_set_data(G_OBJECT(d), "zuvo-failed", GINT_TO_POINTER(1));
                             const std::string text = error ? error->message : "unknown error";
                             spdlog::warn("shell: download failed: {}", text);
                             static_cast<Shell*>(self)->sink_.emit(
                                 "zuvo:download-failed", boost::json::object{{"error", text}});
                         }),
                         this);
    }

    // One file-name component: path separators and control characters become "_", and a name
    // that is empty or only dots becomes "download".
    static std::string safe_file_name(std::string_view name) {
        std::string out;
        for (const unsigned char c : name)
            out += (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
        if (out.find_first_not_of('.') == std::string::npos)
            out = "download";
        return out;
    }

    // `name`, or "stem (n).ext" for the first n that is free in `dir`.
    static std::string free_name(const std::filesystem::path& dir, const std::string& name) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(dir / name, ec)))
            return name;
        const auto stem = std::filesystem::path(name).stem().string();
        const auto ext = std::filesystem::path(name).extension().string();
        for (int n = 1;; ++n) {
            auto candidate = stem + " (" + std::to_string(n) + ")" + ext;
            if (!std::filesystem::exists(std::filesystem::symlink_status(dir / candidate, ec)))
                return candidate;
        }
    }

    void on_automation(WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "zuvo-app");
        webkit_application_info_set_version(info, 1, 14, 2);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             return static_cast<Shell*>(self)->view_;
                         }),
                         this);
    }

    const RunOptions& options_;
    bool first_paint_logged_ = false;
    std::shared_ptr<const Host> host_;
    std::shared_ptr<AppState> state_;
    UiFiles files_;
    EventBatcher sink_;
    DeepLinks deep_links_;
    Plugins plugins_;
    ShowDialog show_dialog_;
    CommandRuntime runtime_;
    commands::Dispatcher dispatcher_;
    CloseQuestion close_question_{
        [this](const char* body, std::chrono::milliseconds limit, PageAnswer done) {
            ask_page(body, limit, std::move(done));
        },
        [this](DialogRequest request, DialogAnswer answer) {
            show_dialog_(std::move(request), std::move(answer));
        },
        [this] {
            if (window_)
                gtk_widget_destroy(window_);
        }};
    GtkApplication* app_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

// Someone who started the app from a desktop menu sees no standard error: where a display can
// be opened, the reason the app cannot start is shown in a dialog as well, until it is closed.
void show_start_failure(int argc, char** argv, const std::string& error) {
    if (!gtk_init_check(&argc, &argv))
        return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "Zuvo cannot start");
    gtk_window_set_title(GTK_WINDOW(dialog), "Zuvo cannot start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", error.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

} // namespace

int run(int argc, char** argv, const RunOptions& options) {
    // Every setting is visible under both prefixes before anything reads one.
    util::env_compat::prepare_process_env();
    apply_webkit_env_defaults(hardware_gl());
    auto host = std::make_shared<const Host>(Host::system());
    if (auto error = init_logging(*host)) {
        std::fprintf(stderr, "zuvo-app: %s\n", error->c_str());
        show_start_failure(argc, argv, *error);
        return 1;
    }
    spdlog::info("shell: zuvo-app {} starting", app_version);
    // TLS: OpenSSL 3 sets up its one provider on first use; nothing else is installed.
    // The shared state, with the profiles of the project's configuration folder; the set-up
    // hook reads them again from the app's own folder once that is known.
    auto state = AppState::create(*host);
    // Without a display GTK would end the process on its own: stop here with the fatal line.
    if (!gtk_init_check(&argc, &argv))
        return Shell::fatal("cannot open display");
    // Lives until the process ends: a notification's thread may still reach it at exit.
    auto* shell = new Shell(options, std::move(host), std::move(state));
    return shell->run(argc, argv);
}

} // namespace zuvo::app::shell
