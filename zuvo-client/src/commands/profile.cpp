// Connection profiles: reading with toml++, and an own writer because the file's layout is fixed
// (toml++'s formatter lays arrays and parent tables out differently).
#include "commands/profile.hpp"

#include "utf8.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <ostream>
#include <system_error>

namespace zuvo::client {

namespace fs = std::filesystem;

namespace {

// Shown by profile_list for a profile without a host or port of its own; they are not written into
// saved profiles.
constexpr std::string_view default_host = "127.0.0.1";
constexpr std::uint16_t default_port = 9178;

// A type mismatch under `key`; the value itself is never quoted (it may be a token).
std::string wrong_type(const toml::node &node, std::string_view expected, std::string_view key) {
    return fmt::format("invalid type: {}, expected {} for key `{}`", toml_type_name(node), expected,
                       key);
}

// Returns the error text, or no value on success. A missing key leaves its field absent, which
// lets the writer leave it out again, and keys with other names are ignored. On failure `out` may
// be partly filled, so the caller must drop it.
std::optional<std::string> read_profile(const toml::table &table, const std::string &name,
                                        Profile &out) {
    // Gives errors the full key: for profile work, a wrong port is reported under
    // `profiles.work.port`.
    const std::string prefix = fmt::format("profiles.{}.", name);
    if (const toml::node *n = table.get("host")) {
        if (!n->is_string()) {
            return wrong_type(*n, "a string", prefix + "host");
        }
        out.host = n->as_string()->get();
    }
    if (const toml::node *n = table.get("port")) {
        if (!n->is_integer()) {
            return wrong_type(*n, "an integer", prefix + "port");
        }
        const std::int64_t v = n->as_integer()->get();
        // Checked on the 64-bit value before narrowing, since the cast alone would turn 70000 into
        // 4464.
        if (v < 0 || v > 65535) {
            return fmt::format("invalid value: integer out of range, expected 0 to 65535 for key "
                               "`{}port`",
                               prefix);
        }
        out.port = static_cast<std::uint16_t>(v);
    }
    if (const toml::node *n = table.get("token")) {
        if (!n->is_string()) {
            return wrong_type(*n, "a string", prefix + "token");
        }
        out.token = n->as_string()->get();
    }
    if (const toml::node *n = table.get("tls")) {
        if (!n->is_boolean()) {
            return wrong_type(*n, "a boolean", prefix + "tls");
        }
        out.tls = n->as_boolean()->get();
    }
    if (const toml::node *n = table.get("nodes")) {
        if (!n->is_array()) {
            return wrong_type(*n, "an array of strings", prefix + "nodes");
        }
        // Collected in a local list and assigned at the end, so a wrong item leaves out.nodes
        // unset. An empty array gives a present but empty list, which is distinct from a missing
        // key.
        std::vector<std::string> nodes;
        for (const toml::node &item : *n->as_array()) {
            if (!item.is_string()) {
                return wrong_type(item, "a string", prefix + "nodes");
            }
            nodes.push_back(item.as_string()->get());
        }
        out.nodes = std::move(nodes);
    }
    return std::nullopt;
}

void write_string(std::string &out, std::string_view text) { out += toml_basic_string(text); }

// A key bare where TOML allows it, else quoted.
void write_key(std::string &out, std::string_view key) {
    // An empty key must be quoted, and so must one with a dot: [profiles.a.b] would mean a table b
    // inside a, while [profiles."a.b"] names a single profile.
    const bool bare = !key.empty() && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                            "abcdefghijklmnopqrstuvwxyz"
                                                            "0123456789_-") == key.npos;
    if (bare) {
        out += key;
    } else {
        write_string(out, key);
    }
}

// The commands that change the file call this after a successful save, so a success message is not
// printed for a change that failed.
void print_lines(std::ostream &out, const std::vector<std::string> &lines) {
    for (const auto &line : lines) {
        out << line << '\n';
    }
    out.flush();
}

// The separator goes before every item but the first, so one item comes out alone and an empty
// list gives an empty string.
std::string join(const std::vector<std::string> &items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += sep;
        }
        out += items[i];
    }
    return out;
}

// Commands other than `add` treat an unreadable or broken file as holding no profiles.
Profiles load_or_empty(const fs::path &path) {
    // The cause of a load failure is dropped here, so callers cannot tell a broken file from an
    // empty one.
    auto loaded = Profiles::load(path);
    return loaded ? std::move(*loaded) : Profiles{};
}

util::Error not_found(const std::string &name) {
    return util::Error::msg(fmt::format("profile '{}' not found", name));
}

} // namespace

util::Result<fs::path> profiles_path(const Environment &env) {
    auto dir = user_config_dir(env);
    if (!dir) {
        return dir.error();
    }
    return *dir / "profiles.toml";
}

// Stops at the first wrong type and returns no partial result. Both top-level keys are optional,
// so an empty document is valid and holds no profiles. That the default names an existing profile
// is not checked here.
util::Result<Profiles> parse_profiles(std::string_view text, const fs::path &path) {
    auto doc = parse_toml(text, path);
    if (!doc) {
        return doc.error();
    }
    // Puts the file path around each type error, so that the message says which file to correct.
    auto bad = [&](std::string cause) {
        return util::Error::msg(std::move(cause)).context(fmt::format("parsing {}", path.string()));
    };
    Profiles out;
    if (const toml::node *n = doc->get("default")) {
        if (!n->is_string()) {
            return bad(wrong_type(*n, "a string", "default"));
        }
        out.default_name = n->as_string()->get();
    }
    if (const toml::node *n = doc->get("profiles")) {
        if (!n->is_table()) {
            return bad(wrong_type(*n, "a table", "profiles"));
        }
        for (const auto &[key, value] : *n->as_table()) {
            const std::string name(key.str());
            if (!value.is_table()) {
                return bad(wrong_type(value, "a table", "profiles." + name));
            }
            Profile profile;
            if (auto err = read_profile(*value.as_table(), name, profile)) {
                return bad(std::move(*err));
            }
            // TOML does not allow a key twice in one table, so emplace does not meet a name that
            // is already there.
            out.profiles.emplace(name, std::move(profile));
        }
    }
    return out;
}

// Checks every text before writing any, so the result is either a complete document or an error.
// Fields that are absent are left out rather than written with default values.
util::Result<std::string> serialize_profiles(const Profiles &profiles) {
    // Texts from the command line may hold bytes that are not UTF-8, which TOML cannot carry.
    auto valid = [](const std::optional<std::string> &s) { return !s || is_valid_utf8(*s); };
    bool ok = valid(profiles.default_name);
    for (const auto &[name, p] : profiles.profiles) {
        ok = ok && is_valid_utf8(name) && valid(p.host) && valid(p.token);
        // An absent list is replaced by an empty one, so the loop runs zero times.
        for (const auto &node : p.nodes.value_or(std::vector<std::string>{})) {
            ok = ok && is_valid_utf8(node);
        }
    }
    if (!ok) {
        return util::Error::msg("a text is not valid UTF-8").context("serializing profiles");
    }

    std::string out;
    // Must come before the first table header, because TOML assigns a key that follows a header to
    // that table.
    if (profiles.default_name) {
        out += "default = ";
        write_string(out, *profiles.default_name);
        out += "\n\n";
    }
    // The bare header keeps a valid, empty profiles table in the file. With at least one profile
    // it is not written, since [profiles.name] creates the parent table implicitly.
    if (profiles.profiles.empty()) {
        out += "[profiles]\n";
        return out;
    }
    bool first = true;
    for (const auto &[name, p] : profiles.profiles) {
        // Puts one blank line between profiles, with none before the first or after the last.
        if (!first) {
            out += '\n';
        }
        first = false;
        out += "[profiles.";
        write_key(out, name);
        out += "]\n";
        if (p.host) {
            out += "host = ";
            write_string(out, *p.host);
            out += '\n';
        }
        if (p.port) {
            out += fmt::format("port = {}\n", *p.port);
        }
        if (p.token) {
            out += "token = ";
            write_string(out, *p.token);
            out += '\n';
        }
        if (p.tls) {
            // An explicit false is written too, so it stays distinct from an absent setting when
            // the file is read again.
            out += *p.tls ? "tls = true\n" : "tls = false\n";
        }
        if (p.nodes) {
            const auto &nodes = *p.nodes;
            out += "nodes = [";
            // Two or more nodes go one to a line with a comma after each, which TOML allows even
            // after the last item. One node gives nodes = ["a"], and an empty list gives nodes =
            // [].
            if (nodes.size() >= 2) {
                out += '\n';
                for (const auto &node : nodes) {
                    out += "    ";
                    write_string(out, node);
                    out += ",\n";
                }
            } else if (nodes.size() == 1) {
                write_string(out, nodes.front());
            }
            out += "]\n";
        }
    }
    return out;
}

util::Result<Profiles> Profiles::load(const fs::path &path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A missing file counts as holding no profiles, which lets the first profile_add start without
    // one.
    if (ec || !fs::exists(status)) {
        return Profiles{};
    }
    auto text = read_text_file(path);
    if (!text) {
        return text.error();
    }
    return parse_profiles(*text, path);
}

util::Result<void> Profiles::save(const fs::path &path) const {
    // The text is built in full before the file is touched, so a profile that cannot be serialized
    // leaves the old file as it was.
    auto text = serialize_profiles(*this);
    if (!text) {
        return text.error();
    }
    auto written = write_private_file(path, *text);
    if (!written) {
        // The failure is logged with its path and still returned, so reporting it remains the
        // caller's task.
        spdlog::debug("profiles: saving {} failed: {}", path.string(), written.error().message());
    }
    return written;
}

// A given name wins over the default and does not fall back to it when unknown. Null therefore
// means either that nothing was chosen or that the chosen name does not exist. The pointer refers
// into this object's map and is valid only while the object lives and the entry stays in it.
const Profile *Profiles::effective(const std::optional<std::string> &name) const {
    const std::optional<std::string> &chosen = name ? name : default_name;
    if (!chosen) {
        return nullptr;
    }
    const auto it = profiles.find(*chosen);
    return it == profiles.end() ? nullptr : &it->second;
}

util::Result<void> profile_add(const fs::path &path, const ProfileAddOptions &options,
                           std::ostream &out) {
    // Held from reading to the rename, so that concurrent runs see each other's profiles.
    auto lock = FileLock::acquire(path);
    if (!lock) {
        return lock.error();
    }
    // A file that cannot be read or parsed stops here, so it is never replaced by a new one.
    auto loaded = Profiles::load(path);
    if (!loaded) {
        return loaded.error();
    }
    Profiles profiles = std::move(*loaded);
    // Creates an empty profile for a new name or finds the existing one. The tests below overwrite
    // only the fields that were given, so adding an existing name again updates it and keeps the
    // rest.
    Profile &profile = profiles.profiles[options.name];
    if (options.host) {
        profile.host = options.host;
    }
    if (options.port) {
        profile.port = options.port;
    }
    if (options.token) {
        profile.token = options.token;
    }
    // The option can only turn TLS on; without it the stored value is left as it is.
    if (options.tls) {
        profile.tls = true;
    }
    if (options.nodes) {
        profile.nodes = options.nodes;
    }
    // The new entry is already counted, so size 1 means it is the only profile. It becomes the
    // default only when none is set; an existing default is kept.
    if (profiles.profiles.size() == 1 && !profiles.default_name) {
        profiles.default_name = options.name;
    }
    if (auto saved = profiles.save(path); !saved) {
        return saved.error();
    }
    std::vector<std::string> lines{fmt::format("Profile '{}' saved.", options.name)};
    // Compares against the state after the save, so the note also appears when updating a profile
    // that was the default before.
    if (profiles.default_name == options.name) {
        lines.emplace_back("(Set as default.)");
    }
    print_lines(out, lines);
    return {};
}

util::Result<void> profile_list(const fs::path &path, std::ostream &out) {
    // Only reads, so it takes no lock.
    const Profiles profiles = load_or_empty(path);
    if (profiles.profiles.empty()) {
        print_lines(out,
                    {"No profiles saved. Run: zuvo profile add <name> --host ... --token ..."});
        return {};
    }
    std::vector<std::string> lines;
    for (const auto &[name, p] : profiles.profiles) {
        std::string line = name;
        // Comparing an optional with a string is false when the optional is empty, so no profile
        // is marked when no default is set.
        if (profiles.default_name == name) {
            line += " (default)";
        }
        // A profile named work that is the default and has host box, no port, TLS on and nodes a
        // and b is listed as "work (default)  box:9178 tls nodes=a,b".
        line += fmt::format("  {}:{}", p.host ? std::string_view(*p.host) : default_host,
                            p.port.value_or(default_port));
        // True only for a present true; an absent value and an explicit false both print nothing.
        if (p.tls == true) {
            line += " tls";
        }
        if (p.nodes) {
            line += " nodes=" + join(*p.nodes, ",");
        }
        lines.push_back(std::move(line));
    }
    print_lines(out, lines);
    return {};
}

util::Result<void> profile_remove(const fs::path &path, const std::string &name, std::ostream &out) {
    // Held from reading to the rename, so that concurrent runs see each other's profiles.
    auto lock = FileLock::acquire(path);
    if (!lock) {
        return lock.error();
    }
    Profiles profiles = load_or_empty(path);
    // A file that could not be loaded gives an empty set, so erase removes nothing and the
    // function returns before the save, leaving that file untouched.
    if (profiles.profiles.erase(name) == 0) {
        return not_found(name);
    }
    // Clears a default that would otherwise name a removed profile. No other profile takes its
    // place, so one has to be chosen with profile_use.
    if (profiles.default_name == name) {
        profiles.default_name.reset();
    }
    if (auto saved = profiles.save(path); !saved) {
        return saved.error();
    }
    print_lines(out, {fmt::format("Profile '{}' removed.", name)});
    return {};
}

util::Result<void> profile_use(const fs::path &path, const std::string &name, std::ostream &out) {
    // Held from reading to the rename, so that concurrent runs see each other's profiles.
    auto lock = FileLock::acquire(path);
    if (!lock) {
        return lock.error();
    }
    Profiles profiles = load_or_empty(path);
    // Keeps the default from being set to an unknown name. After a failed load the set is empty,
    // so this also returns before anything is saved.
    if (!profiles.profiles.contains(name)) {
        return util::Error::msg(fmt::format(
            "profile '{}' not found - run `zuvo profile list` to see saved profiles", name));
    }
    profiles.default_name = name;
    if (auto saved = profiles.save(path); !saved) {
        return saved.error();
    }
    print_lines(out, {fmt::format("Default profile set to '{}'.", name)});
    return {};
}

util::Result<void> profile_show(const fs::path &path, const std::optional<std::string> &name,
                            std::ostream &out) {
    const Profiles profiles = load_or_empty(path);
    // An explicit name comes first, then the default. Both sides are existing optionals of the
    // same type, so the reference binds to one of them without a copy.
    const std::optional<std::string> &chosen = name ? name : profiles.default_name;
    if (!chosen) {
        return util::Error::msg("no profile specified and no default set");
    }
    const auto it = profiles.profiles.find(*chosen);
    // Also reached through the default, when the file names a default that has no profile; the
    // error then quotes that name.
    if (it == profiles.profiles.end()) {
        return not_found(*chosen);
    }
    const Profile &p = it->second;
    std::vector<std::string> lines{fmt::format("Profile: {}", *chosen)};
    if (profiles.default_name == *chosen) {
        lines.emplace_back("  (default)");
    }
    if (p.host) {
        lines.push_back(fmt::format("  host:  {}", *p.host));
    }
    if (p.port) {
        lines.push_back(fmt::format("  port:  {}", *p.port));
    }
    // Only the presence of a token is shown, never its text, so the output does not reveal it.
    if (p.token) {
        lines.emplace_back("  token: ****");
    }
    if (p.tls == true) {
        lines.emplace_back("  tls:   true");
    }
    // An empty but present list still prints its label, unlike an absent one.
    if (p.nodes) {
        lines.push_back(fmt::format("  nodes: {}", join(*p.nodes, ", ")));
    }
    print_lines(out, lines);
    return {};
}

} // namespace zuvo::client
