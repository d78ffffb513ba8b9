/*
 * Manages the daemon installed on this machine: installing, starting, stopping, removing,
 * configuring and updating it, and joining it to a cluster. Each command copies the host, puts its
 * blocking steps into one or more off_thread jobs, awaits them and turns the result into a reply;
 * the two update commands await coroutines of their own instead. Steps that change system folders
 * run elevated. Commands that edit the configuration share one mutex, held from reading the file
 * to writing it back. Installing must come before registering the service, because registration
 * refuses to run without the daemon's executable.
 */
#include "commands/local_daemon_commands.hpp"

#include "commands/session_commands.hpp"
#include "local/artifacts.hpp"
#include "local/daemon_files.hpp"
#include "local/daemon_update.hpp"
#include "local/elevated.hpp"
#include "local/local_daemon.hpp"
#include "local/local_file.hpp"
#include "local/profiles.hpp"
#include "local/tool_profiles.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/async.hpp>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace zuvo::app::commands {

namespace json = boost::json;
namespace fs = std::filesystem;
using util::Error;

namespace {

// The commands make the work before they await it, so that no lambda is held in their
// coroutines' frames.
template <class F> auto off_thread(F fn) {
    // fn is moved into the job, but whatever it captured by reference still lives in the calling
    // coroutine's frame. Such captures must be parameters or locals that last until the job has
    // been awaited.
    return util::run_blocking([fn = std::move(fn)](const std::atomic<bool>&) { return fn(); });
}

// The counterpart of a value reply for steps that yield nothing: success carries JSON null.
CommandReply reply(const util::Result<void>& r) {
    return r ? CommandReply::success(nullptr) : CommandReply::failure(r.error().message());
}

// Edits of the configuration file run one at a time.
std::mutex config_edit_mutex;

// The tool that ships beside the app, else "zuvo" from the search path.
std::string bundled_tool() {
    std::error_code ec;
    // The link gives the running executable's path, of which only the folder is used: an app at
    // /opt/app/gui looks for /opt/app/zuvo. If the link cannot be read or there is no such
    // neighbour, the bare name is returned and run_installer resolves it with find_program.
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && self.has_parent_path()) {
        const auto beside = self.parent_path() / "zuvo";
        if (fs::exists(beside, ec))
            return beside.string();
    }
    return "zuvo";
}

// A case-sensitive substring search over the tool's output, used by run_installer to swap a raw
// error for advice about privileges. For example, "mkdir /usr/x: Permission denied" matches on its
// last two words.
bool permission_text(const std::string& s) {
    for (const char* marker : {"os error 5", "Access is denied", "access denied",
                               "Permission denied", "re-run with elevated privileges"})
        if (s.find(marker) != std::string::npos)
            return true;
    return false;
}

// The path travels with the text so that an edit is written back to the very file it was read
// from.
struct LoadedConfig {
    fs::path path;
    std::string text;
};

// Takes no lock itself. A command that means to write the text back must already hold
// config_edit_mutex when it calls this, or another edit could land between its read and its write.
util::Result<LoadedConfig> load_config(const Host& host) {
    const auto path = local_daemon_config_path(host);
    if (!path)
        return Error::msg("could not determine config directory");
    auto text = read_local_daemon_config(host, *path);
    if (!text)
        return text.error();
    return LoadedConfig{*path, std::move(*text)};
}

// The page's view of the configuration: the user secret only as set or not.
util::Result<json::value> config_view(const std::string& text) {
    // Text that does not parse and a configuration without a token are both failures, so a page
    // that gets a view can count on a token being present.
    auto raw = read_raw_local_config(text);
    if (!raw)
        return Error::msg(fmt::format("failed to parse daemon config: {}", raw.error().message()));
    if (!raw->token)
        return Error::msg("daemon config has no token - ensure zuvod has been configured");
    const bool any = raw->bind == "0.0.0.0" || raw->bind == "::";
    json::object o;
    o["host"] = any ? std::string(daemon_default_bind) : raw->bind;
    o["port"] = raw->port;
    o["token"] = *raw->token;
    o["display_name"] = optional_text(raw->display_name);
    o["user_secret_set"] = raw->user_secret.has_value();
    o["bind"] = raw->bind;
    o["default_pty_shell"] = optional_text(raw->default_pty_shell);
    o["default_session_user"] = optional_text(raw->default_session_user);
    o["persistent_sessions"] = raw->persistent_sessions;
    return json::value(std::move(o));
}

// Runs the command-line tool's install step as root and reads its JSON answer. The stages depend
// on each other: build the arguments, find the tool, read and check its bytes, wrap them in a
// copying script, run that, then judge the exit status before parsing anything.
util::Result<InstallResult> run_installer(const Host& host, const std::optional<std::string>& name,
                                          std::optional<std::uint16_t> port,
                                          const std::optional<std::string>& bind,
                                          const std::optional<std::string>& user_secret) {
    // Options the caller did not give are left out altogether rather than passed empty. Name "box"
    // and port 9000 add --name box --port 9000 after these three.
    std::vector<std::string> args{"install", "--non-interactive", "--json"};
    if (name)
        args.insert(args.end(), {"--name", *name});
    if (port)
        args.insert(args.end(), {"--port", std::to_string(*port)});
    if (bind)
        args.insert(args.end(), {"--bind", *bind});
    // The secret goes on standard input, never on a command line.
    if (user_secret)
        args.push_back("--user-secret-stdin");
    const auto tool = bundled_tool();
    // The tool writes the system's folders: it runs as root, through pkexec unless the app
    // already does. Only a tool that only root can change is run, and root runs its own copy of
    // the bytes read here from the file that was checked: they come on standard input, written
    // into a folder only root can write and checked there, and the secret follows them.
    const bool as_root = running_as_root();
    // Tested before the tool is looked up and read, so a machine without pkexec fails early with
    // advice the user can follow.
    if (!as_root && !find_program(host, "pkexec"))
        return Error::msg("pkexec is not available; run 'sudo zuvo install' in a terminal");
    const auto found = find_program(host, tool);
    if (!found)
        return Error::msg(fmt::format("{}: not found", tool));
    std::error_code ec;
    // Symbolic links are resolved first, so the check, the bytes and the file name below all
    // concern the real file and not a link to it.
    const auto real = fs::canonical(*found, ec);
    if (ec)
        return Error::msg(fmt::format("failed to read {}: {}", found->string(), ec.message()));
    // The check gets the open descriptor and not just the path. A file swapped in under the same
    // name after opening is therefore not what gets judged.
    auto read = read_file_for_root(real, std::nullopt, {}, [&](int fd) {
        return root_run_refusal(fd, real);
    });
    if (!read.ok())
        return Error::msg(fmt::format("refusing to run {} as root: {}; run 'sudo zuvo install' in "
                                      "a terminal",
                                      found->string(), read.error));
    const std::vector<CheckedPart> parts{{real.filename().string(), read.bytes, read.sha256}};
    auto checked = checked_copy_args(parts);
    if (!checked)
        return checked.error();
    // The arguments describing the checked parts must come first and the installer's own after
    // them, since the script hands on to the tool what is left over.
    checked->insert(checked->end(), args.begin(), args.end());
    // The quotes around $@ keep each argument whole: a node name such as "my box" reaches the tool
    // as one argument, not two.
    const auto text = checked_copy_text(R"("$copy" "$@")");
    // Without a secret nothing follows the tool's bytes, and the flag that makes the tool read one
    // was not added above either.
    const auto input = checked_copy_input(parts, user_secret.value_or(""));
    // A placeholder only: both branches below either replace it or return.
    util::Result<RunOutput> out = Error::msg("");
    if (as_root) {
        // The word after the script text becomes $0 in a shell started with -c, so the checked
        // arguments begin at $1.
        std::vector<std::string> sh_args{"-c", text, "zuvo-install"};
        sh_args.insert(sh_args.end(), checked->begin(), checked->end());
        out = run_program(host, elevated_shell, sh_args, password_run_limit, input);
    } else {
        auto run = run_elevated(host, text, "zuvo-install", *checked, input);
        if (!run)
            return Error::msg("pkexec is not available; run 'sudo zuvo install' in a terminal");
        out = std::move(run->output);
        // pkexec itself ends with 126 when the dialog is dismissed and with 127 when authorisation
        // is not obtained. If anything was printed on standard output, the tool is taken to have
        // run, and the general status check below handles it.
        if (out && (out->status == 126 || out->status == 127) && out->out.empty())
            return Error::msg("administrator authorisation was refused or dismissed");
    }
    if (!out)
        return Error::msg(fmt::format("failed to run {}: {}", tool, out.error().message()));
    if (out->status != 0) {
        // Both streams are searched and shown, standard output first, because the cause may have
        // been written to either.
        const auto joined = out->out + out->err;
        if (permission_text(joined)) {
            spdlog::error("install_daemon: permission denied");
            return Error::msg("Administrator privileges are required to install to this "
                              "directory.\nPlease run the app as Administrator, or use 'zuvo "
                              "install' in an elevated terminal.");
        }
        spdlog::error("install_daemon: install failed");
        return Error::msg(joined);
    }
    // Reached only with exit status 0, so the parser never sees the output of a failed run.
    return parse_install_output(out->out);
}

// Writes the systemd unit and starts the service in one elevated script, so there is one
// authorisation at most. Its arguments are $1 systemctl, $2 the unit's path, $3 its text and $4
// chmod. Stopping the old service may fail, as on a first install; after that, set -e ends the
// script at the first failing step. The reload must come between writing and enabling, or systemd
// could go on using the unit it had loaded before.
util::Result<void> register_service(const Host& host) {
    const auto& places = local_daemon_places();
    if (!host.path_exists(places.daemon))
        return Error::msg("daemon binary not found - run Install first");
    // Both programs are resolved before elevation, so a missing one is reported without asking for
    // a password, and the root script is given their resolved locations instead of searching for
    // them.
    auto systemctl = system_program("systemctl");
    if (!systemctl)
        return systemctl.error().context("systemd registration failed");
    auto chmod = system_program("chmod");
    if (!chmod)
        return chmod.error().context("systemd registration failed");
    // The unit's text is an argument: printf, a built-in of the shell, writes it, readable by
    // all and writable by root alone whatever root's umask.
    if (auto r = run_elevated_script(host, R"(set -e
"$1" stop zuvod 2>/dev/null || true
printf '%s' "$3" > "$2"
"$4" 0644 -- "$2"
"$1" daemon-reload
"$1" enable --now zuvod
)",
                                     "zuvo-install-service",
                                     {*systemctl, places.unit.string(), daemon_unit_text(places),
                                      *chmod});
        !r)
        return r.error().context("systemd registration failed");
    return {};
}

// Stores how to reach the new daemon, including its token, as a connection profile named after the
// node. A failure is only logged, because by now the installation itself has succeeded.
void save_local_profile(const CommandContext& ctx, const InstallResult& r) {
    ConnectionProfile p;
    p.name = r.node_name;
    NodeEntry node;
    node.address = fmt::format("{}:{}", r.bind == "0.0.0.0" ? "127.0.0.1" : r.bind, r.port);
    p.nodes.push_back(std::move(node));
    p.token = r.token;
    p.updated_at = now_ms(*ctx.host);
    auto saved = ctx.state->update_profiles(*ctx.host, [&](std::vector<ConnectionProfile>& list) {
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const auto& q) { return q.name == p.name; });
        // A profile of the same name is replaced whole, in its old position, so installing again
        // does not add a second entry. Any other nodes that profile listed are lost.
        if (it != list.end())
            *it = p;
        else
            list.push_back(p);
        return util::Result<void>{};
    });
    if (!saved)
        spdlog::warn("install_daemon: the local profile was not saved: {}",
                     saved.error().message());
}

} // namespace

// Installs, saves the profile, then registers the service. The profile is saved before
// registration on purpose to be noted: if registration fails, the command reports it, yet the
// daemon is installed and its profile is there.
LocalDaemonTask install_daemon_cmd(CommandContext ctx, std::optional<std::string> name,
                                   std::optional<std::uint16_t> port,
                                   std::optional<std::string> bind,
                                   std::optional<std::string> user_secret) {
    spdlog::info("install_daemon: starting installation");
    // A copy kept in the frame, so the jobs below can refer to it across both awaits.
    const Host host = *ctx.host;
    auto install = off_thread([&]() -> util::Result<InstallResult> {
        // Only a daemon that runs without a unit is stopped here; one that has a unit is stopped
        // later by the script in register_service. The outcome is ignored, and installing is
        // attempted either way.
        if (!daemon_pids(local_daemon_places()).empty() &&
            !daemon_unit_installed(host, local_daemon_places()))
            (void)stop_local_daemon(host);
        return run_installer(host, name, port, bind, user_secret);
    });
    auto result = co_await std::move(install);
    if (!result)
        co_return CommandReply::failure(result.error().message());
    spdlog::info("install_daemon: installation complete - node={}, port={}", result->node_name,
                 result->port);
    save_local_profile(ctx, *result);
    auto work = off_thread([&] { return register_service(host); });
    auto registered = co_await std::move(work);
    if (!registered)
        co_return CommandReply::failure(fmt::format(
            "daemon installed but systemd registration failed: {}", registered.error().joined()));
    // The token stays here: the page connects through the saved profile.
    json::object o;
    o["node_name"] = result->node_name;
    o["bind"] = result->bind;
    o["port"] = result->port;
    o["binary"] = result->binary;
    o["config"] = result->config;
    co_return CommandReply::success(std::move(o));
}

// Collects the facts in one job. Not being installed is an ordinary answer with null path and
// version; the command fails only when the process list cannot be opened.
LocalDaemonTask daemon_status_cmd(CommandContext ctx) {
    const Host host = *ctx.host;
    auto work = off_thread([&]() -> util::Result<json::value> {
        const auto& places = local_daemon_places();
        std::error_code ec;
        // The folder is opened just to see whether that works. Without this test, an unreadable
        // process list could not be told apart from a daemon that is not running.
        fs::directory_iterator probe(places.proc, ec);
        if (ec)
            return Error::msg(fmt::format("could not read the process list: {}", ec.message()));
        const bool installed = host.path_exists(places.daemon);
        const bool unit = daemon_unit_installed(host, places);
        json::object o;
        o["installed"] = installed;
        o["binary_path"] = installed ? json::value(places.daemon.string()) : json::value(nullptr);
        o["running"] = daemon_running(host, places, unit);
        o["service_installed"] = unit;
        // The version is asked for only when the executable exists, and is null otherwise.
        o["version"] =
            installed ? optional_text(daemon_version(places.daemon)) : json::value(nullptr);
        return json::value(std::move(o));
    });
    auto status = co_await std::move(work);
    if (!status)
        co_return CommandReply::failure(status.error().message());
    co_return CommandReply::success(std::move(*status));
}

// Autostart is tried first but only warned about when it fails: the reply depends on the start
// alone.
LocalDaemonTask start_daemon_cmd(CommandContext ctx) {
    const Host host = *ctx.host;
    auto work = off_thread([&]() -> util::Result<void> {
        if (auto a = set_daemon_autostart(host, true); !a)
            spdlog::warn("start_daemon: autostart not enabled: {}", a.error().message());
        return start_local_daemon(host);
    });
    co_return reply(co_await std::move(work));
}

// Here the order is reversed: the daemon is stopped first, and if that fails autostart is left as
// it was. If only the second step fails, the message says that the daemon has stopped already, so
// the user knows what remains.
LocalDaemonTask stop_daemon_cmd(CommandContext ctx) {
    const Host host = *ctx.host;
    auto work = off_thread([&]() -> util::Result<void> {
        if (auto r = stop_local_daemon(host); !r)
            return r;
        if (auto a = set_daemon_autostart(host, false); !a)
            return a.error().context("the daemon stopped, but it still starts at boot");
        return {};
    });
    co_return reply(co_await std::move(work));
}

LocalDaemonTask restart_daemon_cmd(CommandContext ctx) {
    const Host host = *ctx.host;
    auto work = off_thread([&] { return restart_local_daemon(host); });
    co_return reply(co_await std::move(work));
}

LocalDaemonTask uninstall_daemon_cmd(CommandContext ctx) {
    const Host host = *ctx.host;
    auto work = off_thread([&]() -> util::Result<void> {
        const auto& places = local_daemon_places();
        // Either the executable or the unit is enough to go on, so an installation that was only
        // half removed can be finished by running this again.
        if (!host.path_exists(places.daemon) && !daemon_unit_installed(host, places))
            return Error::msg("daemon binary not found");
        // Without a unit systemd does not manage the process, so it is stopped directly, and a
        // failure ends the command before anything is removed. With a unit, the script's disable
        // --now does the stopping.
        if (!daemon_unit_installed(host, places))
            if (auto s = stop_local_daemon(host); !s)
                return s;
        // The unit and the executable are root's: one elevated step removes both.
        std::vector<std::string> args;
        // The order of these names fixes the script's numbering: systemctl is $1 and rm is $2,
        // then the line after the loop adds the unit as $3 and the executable as $4.
        for (const char* name : {"systemctl", "rm"}) {
            auto p = system_program(name);
            if (!p)
                return p.error();
            args.push_back(std::move(*p));
        }
        args.insert(args.end(), {places.unit.string(), places.daemon.string()});
        // The service is disabled while its unit file still exists, and the reload after the
        // removal makes systemd forget it. The script has no set -e, so a failing reload does not
        // keep the executable from being removed; rm -f also accepts files that are already gone.
        if (auto r = run_elevated_script(host, R"("$1" disable --now zuvod 2>/dev/null || true
"$2" -f -- "$3"
"$1" daemon-reload
"$2" -f -- "$4"
)",
                                         "zuvo-uninstall-service", args);
            !r)
            return r.error();
        // Looks at the file itself, since success of the script as a whole does not speak for each
        // of its steps.
        if (host.path_exists(places.daemon))
            return Error::msg(fmt::format("failed to remove {}", places.daemon.string()));
        return {};
    });
    co_return reply(co_await std::move(work));
}

LocalDaemonTask get_local_daemon_config_cmd(CommandContext ctx) {
    const Host host = *ctx.host;
    auto work = off_thread([&]() -> util::Result<json::value> {
        auto loaded = load_config(host);
        if (!loaded)
            return loaded.error();
        return config_view(loaded->text);
    });
    auto view = co_await std::move(work);
    if (!view)
        co_return CommandReply::failure(view.error().message());
    co_return CommandReply::success(std::move(*view));
}

// Changes only the settings given. For display name, shell and session user there are three cases:
// absent leaves the key alone, empty text removes it, and other text sets it.
LocalDaemonTask update_local_daemon_config_cmd(
    CommandContext ctx, std::optional<std::string> display_name,
    std::optional<std::string> user_secret, std::optional<std::uint16_t> port,
    std::optional<std::string> bind, std::optional<std::string> default_pty_shell,
    std::optional<std::string> default_session_user, std::optional<bool> persistent_sessions,
    std::optional<bool> remove_user_secret) {
    spdlog::info("update_local_daemon_config");
    const Host host = *ctx.host;
    auto work = off_thread([&]() -> util::Result<json::value> {
        // Held over reading, editing and writing. If two edits overlapped, the later write would
        // otherwise put back the old text and undo the earlier change.
        std::lock_guard lock(config_edit_mutex);
        auto loaded = load_config(host);
        if (!loaded)
            return loaded.error();
        // The parsed result is not used; this is a test that the file is readable as it stands, so
        // a broken file is reported and not edited.
        if (auto check = read_raw_local_config(loaded->text); !check)
            return Error::msg(
                fmt::format("failed to parse daemon config: {}", check.error().message()));
        std::vector<ConfigEdit> edits;
        // An edit with no value stands for removing the key. A display name of "" gives such an
        // edit, while "box" gives the quoted TOML string.
        auto text_edit = [&](const char* key, const std::optional<std::string>& v) {
            if (v)
                edits.push_back({key, v->empty() ? std::nullopt : std::optional(toml_quoted(*v))});
        };
        text_edit("display_name", display_name);
        // A blank secret keeps the one there; removing it is its own choice.
        if (remove_user_secret.value_or(false))
            edits.push_back({"user_secret", std::nullopt});
        else if (user_secret && !user_secret->empty())
            edits.push_back({"user_secret", toml_quoted(*user_secret)});
        if (port)
            edits.push_back({"port", std::to_string(*port)});
        if (bind)
            edits.push_back({"bind", toml_quoted(*bind)});
        text_edit("default_pty_shell", default_pty_shell);
        text_edit("default_session_user", default_session_user);
        // True is written out, whereas false removes the key instead of writing it as false.
        if (persistent_sessions)
            edits.push_back({"persistent_sessions", *persistent_sessions
                                                        ? std::optional<std::string>("true")
                                                        : std::nullopt});
        // The edits are applied to the loaded text in one go, and the file is touched only after
        // all of them have succeeded.
        auto text = edit_config_text(loaded->text, "", edits);
        if (!text)
            return Error::msg(
                fmt::format("failed to serialize config: {}", text.error().message()));
        if (auto w = write_local_daemon_config(host, loaded->path, *text); !w)
            return Error::msg(fmt::format("failed to write config: {}", w.error().joined()));
        // The view is built from the text just written, so the page sees its own change without
        // another read. No restart is requested here; that is a separate command.
        return config_view(*text);
    });
    auto view = co_await std::move(work);
    if (!view)
        co_return CommandReply::failure(view.error().message());
    co_return CommandReply::success(std::move(*view));
}

// Copies the daemon's address and token from its configuration into a profile for the command-line
// tool. Like the page's view, it needs a token to be present and fails without one.
LocalDaemonTask save_local_tool_profile_cmd(CommandContext ctx) {
    const Host host = *ctx.host;
    auto work = off_thread([&]() -> util::Result<json::value> {
        auto loaded = load_config(host);
        if (!loaded)
            return loaded.error();
        auto raw = read_raw_local_config(loaded->text);
        if (!raw)
            return Error::msg(
                fmt::format("failed to parse daemon config: {}", raw.error().message()));
        if (!raw->token)
            return Error::msg("daemon config has no token - ensure zuvod has been configured");
        // The same substitution as in config_view: a wildcard bind becomes the default bind
        // address, because the tool has to connect to the host stored here.
        const bool any = raw->bind == "0.0.0.0" || raw->bind == "::";
        ToolProfile p;
        p.host = any ? std::string(daemon_default_bind) : raw->bind;
        p.port = raw->port;
        p.token = raw->token;
        auto path = save_tool_profile(host, std::string(local_tool_profile), p);
        if (!path)
            return path.error();
        spdlog::info("save_local_tool_profile: profile {} saved in {}", local_tool_profile,
                     path->string());
        // The token stays in the file: the page learns only the profile's name and address.
        json::object o;
        o["profile"] = local_tool_profile;
        o["host"] = *p.host;
        o["port"] = *p.port;
        o["path"] = path->string();
        return json::value(std::move(o));
    });
    auto saved = co_await std::move(work);
    if (!saved)
        co_return CommandReply::failure(saved.error().joined());
    co_return CommandReply::success(std::move(*saved));
}

// Reads the manifest and describes the offer to the page; it installs nothing. The digests in the
// answer are what the page can show before the user agrees to an update.
LocalDaemonTask check_local_daemon_update_cmd(CommandContext, std::string manifest_url,
                                              std::optional<std::string> token) {
    auto offer = co_await read_local_daemon_update(std::move(manifest_url), std::move(token));
    if (!offer)
        co_return CommandReply::failure(offer.error().message());
    json::array artifacts;
    for (const auto& a : offer->artifacts)
        artifacts.push_back(json::object{
            {"kind", a.kind}, {"filename", a.filename}, {"sha256", a.sha256}, {"size", a.size}});
    // The signature field holds one of two words, and neither of them says that a signature was
    // verified.
    co_return CommandReply::success(
        json::object{{"version", offer->version},
                     {"source", offer->source},
                     {"signature", offer->signature_unchecked ? "unchecked" : "none"},
                     {"artifacts", std::move(artifacts)}});
}

LocalDaemonTask update_local_daemon_from_url_cmd(
    CommandContext ctx, std::string manifest_url, std::optional<std::string> token,
    std::optional<std::map<std::string, std::string>> confirmed_unsigned) {
    // Stays empty when there is no event sink, and the update is then called without a progress
    // callback.
    DaemonUpdateProgress progress;
    // The callback keeps its own copy of the events handle, because it is moved into the update
    // and must not depend on this frame's variables. An offset of 50 with a total of 200 tells the
    // page that a quarter is done.
    if (ctx.events)
        progress = [events = ctx.events](const std::string& filename, std::uint64_t offset,
                                         std::uint64_t total) {
            json::object o;
            o["filename"] = filename;
            o["offset"] = offset;
            o["total_size"] = total;
            events->emit("zuvo:remote-update-progress", std::move(o));
        };
    // When the page confirmed nothing, an empty map is passed on, so the update sees no confirmed
    // digests rather than a missing argument.
    auto updated = co_await update_local_daemon_from_url(
        *ctx.host, std::move(manifest_url), std::move(token),
        std::move(confirmed_unsigned).value_or(ConfirmedDigests{}), std::move(progress));
    if (!updated)
        co_return CommandReply::failure(updated.error().message());
    co_return CommandReply::success(json::value(updated->string()));
}

// Works in three steps: write the cluster table of the local configuration, tell the connected
// daemon about the new peer, and restart the local daemon. A failed write ends the command before
// the other two.
LocalDaemonTask join_local_to_cluster_cmd(CommandContext ctx, std::string local_ip,
                                          std::string cluster_token,
                                          std::vector<std::string> remote_peers) {
    spdlog::info("join_local_to_cluster peers={}", remote_peers.size());
    const Host host = *ctx.host;
    // The job answers with the peer port it settled on, which is needed again after the await to
    // name this machine as a peer.
    auto configure = off_thread([&]() -> util::Result<std::uint16_t> {
        std::lock_guard lock(config_edit_mutex);
        auto loaded = load_config(host);
        if (!loaded)
            return loaded.error();
        auto full = read_full_local_config(loaded->text);
        if (!full)
            return Error::msg(
                fmt::format("failed to parse daemon config: {}", full.error().message()));
        // A peer port already configured is kept; the default applies only when there is no
        // cluster table yet.
        const auto port = full->cluster ? full->cluster->peer_port : daemon_default_peer_port;
        std::vector<ConfigEdit> edits{
            {"peers", toml_string_array(remote_peers)},
            {"peer_port", std::to_string(port)},
            {"cluster_token", toml_quoted(cluster_token)},
            {"advertise_addresses",
             toml_string_array({fmt::format("{}:{}", local_ip, full->port)})}};
        auto text = edit_config_text(loaded->text, "cluster", edits);
        if (!text)
            return Error::msg(
                fmt::format("failed to serialize config: {}", text.error().message()));
        if (auto w = write_local_daemon_config(host, loaded->path, *text); !w)
            return Error::msg(fmt::format("failed to write config: {}", w.error().joined()));
        return port;
    });
    auto peer_port = co_await std::move(configure);
    if (!peer_port)
        co_return CommandReply::failure(peer_port.error().message());

    // The connected daemon learns the new peer; without a connection nothing is sent.
    if (ctx.state->connection()) {
        const auto local_peer = fmt::format("{}:{}", local_ip, *peer_port);
        auto peers = remote_peers;
        if (std::find(peers.begin(), peers.end(), local_peer) == peers.end())
            peers.push_back(local_peer);
        protocol::request::UpdateClusterConfig m{};
        m.peers = std::move(peers);
        // A failure here is only logged: the local configuration is already written, so the join
        // goes on to the restart.
        auto sent = co_await send_request(ctx, protocol::ClientMessage(std::move(m)));
        if (!sent.ok)
            spdlog::warn("join_local_to_cluster: the connected daemon was not told");
    }
    // The restart comes last because the configuration must be on disk before the daemon starts
    // again, and because the connection used above may lead to this same daemon. Its result alone
    // decides the reply.
    auto work = off_thread([&] { return restart_local_daemon(host); });
    co_return reply(co_await std::move(work));
}

} // namespace zuvo::app::commands
