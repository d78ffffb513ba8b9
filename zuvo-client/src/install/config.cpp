// The installer's configuration texts and the sudo user's connect config.
#include "install/config.hpp"

#include "daemon_config.hpp"
#include "install/files.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ostream>
#include <system_error>

namespace zuvo::client::install {

namespace fs = std::filesystem;

// Composes the daemon's configuration and a smaller connect config as TOML text, and places the
// latter in the home of the user behind sudo. Text values pass through `toml_string`, which
// repairs the encoding before it escapes, while ports are formatted as bare numbers. The `build_`
// functions only return text. `write_sudo_user_client_config` joins the parts: it looks up the
// account with `sudo_user`, describes the target as a `Beneath`, and hands text and target to the
// functions that write below a base folder.
std::string toml_string(std::string_view text) {
    return toml_basic_string(decode_utf8_lossy(text));
}

std::string toml_text_line(std::string_view key, std::string_view text) {
    return fmt::format("{} = {}", key, toml_string(text));
}

namespace {

// {"a", "b"} gives ["a", "b"] and no items give []. `build_config_toml` leaves the key out for an
// empty list, so it does not write the empty form.
std::string toml_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += toml_string(items[i]);
    }
    return out + "]";
}

// The numeric passwd field `text`, or none.
template <class T> std::optional<T> id_field(std::string_view text) {
    T value{};
    // The whole field must be one number that fits: "1000" is taken, while "1000x" stops before
    // the end, "-1" has no reading as an unsigned id, and a value too large for the type sets
    // `ec`.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The passwd entry of SUDO_USER: unset, not UTF-8, "root" or unknown give none.
std::optional<SudoUser> sudo_user(const System& sys) {
    auto name = sys.env.var("SUDO_USER");
    // A name that starts with "-" would read as an option of getent: no such account here.
    if (!name || !is_valid_utf8(*name) || *name == "root" || name->empty() || name->front() == '-')
        return std::nullopt;
    // getent asks the name services the host is set up with, so accounts that are not in the local
    // passwd file are found too.
    auto ran = sys.run("getent", {"passwd", *name}, RunOptions{.limit = sys.limits.query});
    if (!ran || ran->exit_status != 0 || !is_valid_utf8(ran->out))
        return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view line = trim(ran->out);
    // Empty fields are kept so that positions hold: "ann:x:1000:1000::/home/ann:/bin/sh" gives the
    // uid at 2, the gid at 3, an empty field at 4 and the home at 5. The fields are views, so
    // `ran` must outlive them.
    while (true) {
        const auto colon = line.find(':');
        fields.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos)
            break;
        line.remove_prefix(colon + 1);
    }
    // Six fields are enough to reach the home at index 5; the shell after it is not needed.
    if (fields.size() < 6 || fields[5].empty())
        return std::nullopt;
    // The zeros only fill the places until both ids are parsed. 0 is root's id, so a field that
    // does not parse must give no user at all, never this half-filled one.
    SudoUser user{*name, fs::path(fields[5]), 0, 0};
    auto uid = id_field<uid_t>(fields[2]);
    auto gid = id_field<gid_t>(fields[3]);
    if (!uid || !gid)
        return std::nullopt;
    user.uid = *uid;
    user.gid = *gid;
    return user;
}

} // namespace

std::string build_config_toml(std::string_view display_name, std::string_view bind,
                              std::uint16_t port, std::string_view token,
                              std::string_view claude_bin,
                              const std::optional<std::string>& default_working_dir,
                              const std::optional<ClusterConfig>& cluster,
                              const std::optional<std::string>& user_secret) {
    std::string out;
    auto line = [&](std::string text) {
        out += text;
        out += '\n';
    };
    line(toml_text_line("bind", bind));
    line(fmt::format("port = {}", port));
    line(toml_text_line("token", token));
    line(toml_text_line("display_name", display_name));
    line(toml_text_line("claude_bin", claude_bin));
    // An unset option leaves its key out entirely; no empty value is written in its place.
    if (default_working_dir)
        line(toml_text_line("default_working_dir", *default_working_dir));
    if (user_secret)
        line(toml_text_line("user_secret", *user_secret));
    // The table must stay last: in TOML, a key after "[cluster]" belongs to that table, so a
    // top-level key added below it would change its meaning.
    if (cluster) {
        line("");
        line("[cluster]");
        line(toml_text_line("cluster_token", cluster->cluster_token));
        line(fmt::format("peer_port = {}", cluster->peer_port));
        if (!cluster->peers.empty())
            line("peers = " + toml_list(cluster->peers));
        if (!cluster->advertise_addresses.empty())
            line("advertise_addresses = " + toml_list(cluster->advertise_addresses));
    }
    return out;
}

util::Result<fs::path> config_path(const Environment& env) {
    return daemon_config_path(env);
}

util::Result<Beneath> config_location(const Environment& env) {
    auto dir = user_config_dir(env);
    if (!dir)
        return std::move(dir).error();
    // The rule puts the folder "zuvo" either in XDG_CONFIG_HOME or in the home's ".config".
    if (auto xdg = env.var("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
        return Beneath{dir->parent_path(), {"zuvo"}, "config.toml", std::nullopt, std::nullopt};
    // Splits the path again so that only the base may be reached through links.
    // "/home/ann/.config/zuvo" goes up twice to the base "/home/ann", whereas with XDG_CONFIG_HOME
    // set to "/x" the folder "/x/zuvo" goes up once. A relative XDG_CONFIG_HOME counts as unset
    // and lands here.
    return Beneath{dir->parent_path().parent_path(),
                   {".config", "zuvo"},
                   "config.toml",
                   std::nullopt,
                   std::nullopt};
}

std::optional<fs::path> sudo_user_home(const System& sys) {
    auto user = sudo_user(sys);
    if (!user)
        return std::nullopt;
    return user->home;
}

// The token is copied into this text, so whoever stores it has to restrict the file; the caller
// below uses mode 0600 and the user's own account.
std::string build_client_config_toml(std::string_view display_name, std::string_view bind,
                                     std::uint16_t port, std::string_view token,
                                     const fs::path& daemon_config) {
    // The path stands in a comment: its control characters are escaped so that it cannot end
    // the comment line and start a key of its own.
    std::string shown = toml_string(daemon_config.string());
    shown = shown.substr(1, shown.size() - 2);
    std::string out;
    out += "# Client connection config written by `zuvo install` (run via sudo).\n";
    out += "# Lets the desktop app's \"Connect to local node\" read the address and\n";
    out += "# token without root access. The daemon's own config lives at:\n";
    out += "#   " + shown + "\n";
    out += toml_text_line("display_name", display_name) + "\n";
    out += toml_text_line("bind", bind) + "\n";
    out += fmt::format("port = {}\n", port);
    out += toml_text_line("token", token) + "\n";
    return out;
}

void write_sudo_user_client_config(const System& sys, std::string_view display_name,
                                   std::string_view bind, std::uint16_t port,
                                   std::string_view token, const fs::path& daemon_config,
                                   bool json) {
    auto user = sudo_user(sys);
    if (!user)
        return;
    // The process normally runs as root here. The allowed owner lets the folder walk accept a home
    // that belongs to the user, and the account makes the new file and folders theirs, so that the
    // app can read them.
    const Beneath where{
        user->home, {".config", "zuvo"}, "config.toml", user->uid, Account{user->uid, user->gid}};
    const fs::path path = where.path();
    // Never the daemon's own file, whether named alike or reached another way.
    std::error_code ec;
    // The comparison of the texts also works when the files do not exist yet. `equivalent`
    // compares the files themselves and, given `ec`, returns false where it would otherwise throw.
    if (path.lexically_normal() == daemon_config.lexically_normal() ||
        fs::equivalent(path, daemon_config, ec))
        return;
    // False also covers a folder that cannot be opened, such as a link in place of ".config". The
    // write below then meets the same obstacle and reports it.
    if (exists_beneath(where)) {
        if (!json)
            sys.out << fmt::format("Left existing {} untouched (app connect config).\n",
                                   path.string());
        return;
    }
    auto written = write_beneath(
        where, build_client_config_toml(display_name, bind, port, token, daemon_config), 0600);
    if (json)
        return;
    // A failed write becomes a note and nothing more, as the daemon's own configuration does not
    // depend on this file.
    if (!written)
        sys.out << fmt::format("Note: could not write client config to {}: {}\n", path.string(),
                               written.error().message());
    else
        sys.out << fmt::format("Wrote client connect config to {}\n", path.string());
}

} // namespace zuvo::client::install
