/*
 * Reads the profiles file into optional fields and builds its text anew from them. A save resolves
 * links to the real file, takes the lock beside it, parses the present text, sets one profile in
 * the map and replaces the whole file. The lock has to cover both the read and the replace, or two
 * saves at once could each write without the other's profile. Only what the reader takes in is
 * written back, so a new profile field needs a branch in both read_profile and
 * serialize_tool_profiles.
 */
#include "local/tool_profiles.hpp"

#include "local/daemon_files.hpp"
#include "local/local_file.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zuvo::app {

namespace fs = std::filesystem;
using util::Error;

namespace {

// The default branch covers toml++'s separate date, time and date-time kinds, which share one
// wording.
std::string_view type_name(const toml::node& n) {
    switch (n.type()) {
    case toml::node_type::table:
        return "table";
    case toml::node_type::array:
        return "array";
    case toml::node_type::string:
        return "string";
    case toml::node_type::integer:
        return "integer";
    case toml::node_type::floating_point:
        return "float";
    case toml::node_type::boolean:
        return "boolean";
    default:
        return "date or time";
    }
}

// A key's value of the wrong type; the value itself is never quoted (it may be a token).
Error wrong_type(const toml::node& n, std::string_view expected, std::string_view key) {
    return Error::msg(
        fmt::format("invalid type: {}, expected {} for key `{}`", type_name(n), expected, key));
}

// An absent key leaves its optional empty, which the writer then leaves out again. The first value
// of a wrong type ends the read with an error, so no half-filled profile is returned.
util::Result<ToolProfile> read_profile(const toml::table& t, const std::string& name) {
    const auto key = [&](std::string_view field) {
        return fmt::format("profiles.{}.{}", name, field);
    };
    ToolProfile p;
    if (const auto* n = t.get("host")) {
        if (!n->is_string())
            return wrong_type(*n, "a string", key("host"));
        p.host = n->as_string()->get();
    }
    if (const auto* n = t.get("port")) {
        if (!n->is_integer())
            return wrong_type(*n, "an integer", key("port"));
        const auto v = n->as_integer()->get();
        // TOML integers are signed 64-bit, so the range is checked before the cast: 65536 would
        // otherwise turn into port 0 without notice. Port 0 itself is accepted.
        if (v < 0 || v > 65535)
            return Error::msg(fmt::format("integer out of range for key `{}`", key("port")));
        p.port = static_cast<std::uint16_t>(v);
    }
    if (const auto* n = t.get("token")) {
        if (!n->is_string())
            return wrong_type(*n, "a string", key("token"));
        p.token = n->as_string()->get();
    }
    if (const auto* n = t.get("tls")) {
        if (!n->is_boolean())
            return wrong_type(*n, "a boolean", key("tls"));
        p.tls = n->as_boolean()->get();
    }
    if (const auto* n = t.get("nodes")) {
        if (!n->is_array())
            return wrong_type(*n, "an array of strings", key("nodes"));
        std::vector<std::string> nodes;
        for (const auto& item : *n->as_array()) {
            if (!item.is_string())
                return wrong_type(item, "a string", key("nodes"));
            nodes.push_back(item.as_string()->get());
        }
        // An empty array still sets the field, so `nodes = []` stays distinct from a missing key
        // and is written back as `nodes = []`.
        p.nodes = std::move(nodes);
    }
    return p;
}

// A key bare where TOML allows it, else quoted.
std::string key_text(std::string_view key) {
    // The empty check is needed because find_first_not_of answers npos for an empty key too, and
    // TOML has no bare empty key. A name such as `a.b` must be quoted, or its dot would split it
    // into nested tables.
    const bool bare = !key.empty() && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                            "abcdefghijklmnopqrstuvwxyz"
                                                            "0123456789_-") == key.npos;
    return bare ? std::string(key) : toml_quoted(key);
}

// The file a chain of symbolic links ends at, as the tool writes it (a profiles file kept
// among a user's dotfiles is replaced there and the link stays). At most 40 links.
fs::path link_target(const fs::path& path) {
    fs::path p = path;
    for (int i = 0; i < 40; ++i) {
        std::error_code ec;
        // symlink_status looks at the link itself, and a path that does not exist is returned as
        // it stands, so a first save can create the file there.
        if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec)
            return p;
        const fs::path next = fs::read_symlink(p, ec);
        if (ec)
            return p;
        // A relative link counts from the folder that holds it, not from the working folder:
        // /a/p.toml linking to ../b/p.toml gives /a/../b/p.toml.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

// The tool's lock of the file ("<file>.lock", held with flock): a `zuvo profile add` at the
// same moment waits for this save, and this one for it.
class ToolLock {
public:
    static util::Result<ToolLock> acquire(const fs::path& file) {
        const auto lock = file.string() + ".lock";
        // The lock sits on a separate file because saving renames a new file over the profiles
        // file, and a lock on that one would stay with the replaced file. O_CLOEXEC keeps started
        // programs from inheriting the descriptor and holding the lock on.
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return Error::msg(fmt::format("locking {}: {}", lock, std::strerror(errno)));
        // flock waits until the lock is free; a signal can interrupt the wait with EINTR, which is
        // no failure, so it is tried again.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // close may change errno, so the cause is kept first.
                const int err = errno;
                ::close(fd);
                return Error::msg(fmt::format("locking {}: {}", lock, std::strerror(err)));
            }
        }
        return ToolLock(fd);
    }
    // The source gives up its descriptor, or its destructor would close it and drop the lock the
    // new object holds.
    ToolLock(ToolLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    ToolLock& operator=(ToolLock&&) = delete;
    // Closing the descriptor releases the lock. The lock file stays on disk: if it were deleted, a
    // waiting process and a newcomer could hold locks on two different files of the same name.
    ~ToolLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    explicit ToolLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace

std::optional<fs::path> tool_profiles_path(const Host& host) {
    auto dir = config_dir(host);
    if (!dir)
        return std::nullopt;
    return *dir / "profiles.toml";
}

util::Result<ToolProfiles> parse_tool_profiles(std::string_view text) {
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        // The parser's description may quote a piece of a token: only the place is told.
        return Error::msg(fmt::format("not valid TOML (line {}, column {})", e.source().begin.line,
                                      e.source().begin.column));
    }
    ToolProfiles out;
    if (const auto* n = doc.get("default")) {
        if (!n->is_string())
            return wrong_type(*n, "a string", "default");
        // The name is not checked against the profiles, so a default that matches none of them
        // still parses.
        out.default_name = n->as_string()->get();
    }
    if (const auto* n = doc.get("profiles")) {
        if (!n->is_table())
            return wrong_type(*n, "a table", "profiles");
        for (const auto& [key, value] : *n->as_table()) {
            const std::string name(key.str());
            if (!value.is_table())
                return wrong_type(value, "a table", "profiles." + name);
            // One bad profile fails the whole parse; a partial result would make the next save
            // drop the rest.
            auto p = read_profile(*value.as_table(), name);
            if (!p)
                return p.error();
            out.profiles.emplace(name, std::move(*p));
        }
    }
    return out;
}

std::string serialize_tool_profiles(const ToolProfiles& profiles) {
    std::string out;
    // The default has to come before the first table header, since TOML would take a later line as
    // a key of that table.
    if (profiles.default_name)
        out += "default = " + toml_quoted(*profiles.default_name) + "\n\n";
    if (profiles.profiles.empty())
        return out + "[profiles]\n";
    bool first = true;
    // The map yields names in ascending byte order, so the same profiles give the same text
    // whatever order they were added in.
    for (const auto& [name, p] : profiles.profiles) {
        if (!first)
            out += '\n';
        first = false;
        out += "[profiles." + key_text(name) + "]\n";
        if (p.host)
            out += "host = " + toml_quoted(*p.host) + "\n";
        if (p.port)
            out += fmt::format("port = {}\n", *p.port);
        if (p.token)
            out += "token = " + toml_quoted(*p.token) + "\n";
        if (p.tls)
            out += *p.tls ? "tls = true\n" : "tls = false\n";
        if (p.nodes) {
            out += "nodes = [";
            // Two or more nodes go one to a line, each with a trailing comma; a single node stays
            // on the line, and none gives `[]`.
            if (p.nodes->size() >= 2) {
                out += '\n';
                for (const auto& node : *p.nodes)
                    out += "    " + toml_quoted(node) + ",\n";
            } else if (p.nodes->size() == 1) {
                out += toml_quoted(p.nodes->front());
            }
            out += "]\n";
        }
    }
    return out;
}

util::Result<fs::path> save_tool_profile(const Host& host, const std::string& name,
                                         const ToolProfile& profile) {
    const auto named = tool_profiles_path(host);
    if (!named)
        return Error::msg("could not determine the command-line tool's config directory");
    // Links are resolved before locking, so saves that reach one file through different links meet
    // at the same lock.
    const fs::path path = link_target(*named);
    // The folder must exist before the lock file can be created in it.
    if (auto dirs = create_private_dirs(path.parent_path()); !dirs)
        return std::move(dirs.error()).context("creating " + path.parent_path().string());
    auto lock = ToolLock::acquire(path);
    if (!lock)
        return lock.error();
    ToolProfiles all;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
        auto text = read_file(path);
        if (!text)
            return std::move(text.error()).context("reading " + path.string());
        // A file the tool could not read either is left for the user to mend, never replaced.
        auto parsed = parse_tool_profiles(*text);
        if (!parsed)
            return std::move(parsed.error()).context("parsing " + path.string());
        all = std::move(*parsed);
    }
    all.profiles[name] = profile;
    // Checked after the insert: saving `local` into an empty file makes it the default, while a
    // default already set is kept.
    if (all.profiles.size() == 1 && !all.default_name)
        all.default_name = name;
    if (auto w = replace_file(path, serialize_tool_profiles(all), 0600); !w)
        return std::move(w.error()).context("writing " + path.string());
    return path;
}

} // namespace zuvo::app
