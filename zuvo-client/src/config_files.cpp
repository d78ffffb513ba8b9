// Per-user configuration files: path rule, whole-file reading and private whole-file writing.
#include "config_files.hpp"

#include "utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zuvo::client {

namespace fs = std::filesystem;

namespace {

// Locates, reads, parses and replaces the per-user configuration files. The low-level helpers hand
// back plain errno values, with 0 for success, and the public functions turn these into errors
// through os_error and add the path as context. Writing resolves symbolic links first, then
// creates folders, then swaps in a finished temporary file. Reading and writing do not take the
// FileLock themselves, so a read-modify-write has to acquire it before the read and keep it until
// the write has returned.
util::Error os_error(int err) {
    return util::Error::msg(std::generic_category().message(err));
}

// Creates `dir` and its missing ancestors with mode 0700; existing folders are left as they are.
int make_private_dirs(const fs::path &dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        // stat follows links, so a link to a folder is accepted, while a file in the way gives
        // ENOTDIR.
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    const fs::path parent = dir.parent_path();
    // This ends the recursion: a relative name such as "a" has an empty parent, and "/" is its own
    // parent.
    if (!parent.empty() && parent != dir) {
        if (const int err = make_private_dirs(parent); err != 0) {
            return err;
        }
    }
    // Another process may create the folder between the stat and this call, so EEXIST counts as
    // success.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may take fewer bytes than offered. If 6 of 10 are taken, the next round offers the
        // last 4.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Replaces every '…'-quoted snippet of a parser message: it may be a piece of a secret.
std::string without_snippets(std::string_view message) {
    // For example "bad 'abc' here" becomes "bad '...' here". After an opening quote with no
    // partner the rest of the message is dropped, so an unclosed snippet does not get through
    // either.
    std::string out;
    bool quoted = false;
    for (const char c : message) {
        if (c == '\'') {
            if (quoted) {
                out += "...'";
            } else {
                out += c;
            }
            quoted = !quoted;
        } else if (!quoted) {
            out += c;
        }
    }
    return out;
}

} // namespace

Environment Environment::process() {
    return Environment{
        [](const std::string &name) -> std::optional<std::string> {
            // The value is copied into a string because the pointer refers to the environment
            // itself, which a later change may overwrite.
            const char *value = std::getenv(name.c_str());
            if (value == nullptr) {
                return std::nullopt;
            }
            return std::string(value);
        },
        []() -> std::optional<std::string> {
            std::vector<char> buf(16384);
            struct passwd pw {};
            struct passwd *found = nullptr;
            // getpwuid_r also returns 0 when the account has no entry, which only the null result
            // shows. The strings of pw lie in buf, so the home is copied before buf goes away.
            if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 ||
                found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
                return std::nullopt;
            }
            return std::string(found->pw_dir);
        },
    };
}

util::Result<fs::path> user_config_dir(const Environment &env) {
    // A relative or empty value is passed over: "/x" gives "/x/zuvo", while "x" falls through to
    // the home directory.
    if (auto xdg = env.var("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        return fs::path(*xdg) / "zuvo";
    }
    std::optional<std::string> home = env.var("HOME");
    // An empty HOME is treated like an unset one, since it would otherwise yield a relative path.
    if (!home || home->empty()) {
        home = env.account_home();
    }
    if (!home || home->empty()) {
        return util::Error::msg("could not determine config directory");
    }
    return fs::path(*home) / ".config" / "zuvo";
}

util::Result<std::string> read_text_file(const fs::path &path) {
    auto fail = [&](util::Error cause) {
        return std::move(cause).context(fmt::format("reading {}", path.string()));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(os_error(errno));
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // errno is saved first because close may change it.
            const int err = errno;
            ::close(fd);
            return fail(os_error(err));
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The check waits for the whole text, since a multi-byte character may be split between two
    // reads.
    if (!is_valid_utf8(text)) {
        return fail(util::Error::msg("stream did not contain valid UTF-8"));
    }
    return text;
}

util::Result<toml::table> parse_toml(std::string_view text, const fs::path &path) {
    try {
        // toml++ reports a syntax error by throwing. The exception is caught here, so callers see
        // only a Result.
        return toml::parse(text, std::string_view(path.string()));
    } catch (const toml::parse_error &e) {
        const auto &at = e.source().begin;
        return util::Error::msg(fmt::format("{} at line {} column {}",
                                            without_snippets(e.description()), at.line, at.column))
            .context(fmt::format("parsing {}", path.string()));
    }
}

namespace {

// The file a chain of symbolic links ends at (a dotfile kept in a repository is replaced
// there, and the link stays); `path` itself when it is no link. At most 40 links are followed.
fs::path link_target(const fs::path &path) {
    fs::path p = path;
    // The bound keeps a loop of links from running forever. After 40 steps the path reached so far
    // is used.
    for (int i = 0; i < 40; ++i) {
        std::error_code ec;
        // symlink_status looks at the link itself, and a missing file is no link. A dangling link
        // thus leads to its target's name, and the file is created there.
        if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec)
            return p;
        fs::path next = fs::read_symlink(p, ec);
        if (ec)
            return p;
        // A relative target counts from the link's own folder: /home/u/.rc pointing to repo/rc
        // gives /home/u/repo/rc.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

} // namespace

util::Result<void> write_private_file(const fs::path &link, std::string_view text) {
    const fs::path path = link_target(link);
    const fs::path dir = path.parent_path();
    if (!dir.empty()) {
        if (const int err = make_private_dirs(dir); err != 0) {
            return os_error(err).context(fmt::format("creating {}", dir.string()));
        }
    }
    auto fail = [&](int err) {
        return os_error(err).context(fmt::format("writing {}", path.string()));
    };
    // mkostemp replaces the six X in place, so this string must be writable and afterwards names
    // the real file. It lies in the target's folder because rename can't cross file systems.
    std::string temp =
        ((dir.empty() ? fs::path(".") : dir) / ("." + path.filename().string() + ".XXXXXX"))
            .string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    int err = 0;
    // The order matters: the mode is set before any content is written, and the content is synced
    // before the rename, so a crash can't leave the target's name on half-written data. Only
    // write_all returns its error in err; for the other two calls it stays 0 and errno is used.
    if (::fchmod(fd, 0600) != 0 || (err = write_all(fd, text)) != 0 || ::fsync(fd) != 0) {
        err = err != 0 ? err : errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(err);
    }
    // If close fails, rename is not tried and the old file stays. Once rename succeeds, a reader
    // finds either the old content or the new, never a mixture.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return fail(err);
    }
    // Make the rename itself durable; a failure here no longer risks the content.
    if (const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

util::Result<FileLock> FileLock::acquire(const fs::path &path) {
    const fs::path dir = path.parent_path();
    if (!dir.empty()) {
        if (const int err = make_private_dirs(dir); err != 0) {
            return os_error(err).context(fmt::format("creating {}", dir.string()));
        }
    }
    // The lock needs a file of its own: write_private_file replaces the target by rename, so a
    // lock on the target would stay with the old file.
    const fs::path lock = path.string() + ".lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return os_error(errno).context(fmt::format("locking {}", lock.string()));
    }
    // The call waits without a time limit while another holder has the lock, and starts again when
    // a signal interrupts it.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return os_error(err).context(fmt::format("locking {}", lock.string()));
        }
    }
    return FileLock(fd);
}

FileLock::~FileLock() {
    // A moved-from lock holds -1 and must close nothing. The lock file itself stays on disk.
    if (fd_ >= 0) {
        ::close(fd_); // closing releases the lock
    }
}

std::string_view toml_type_name(const toml::node &node) {
    switch (node.type()) {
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
    case toml::node_type::date:
        return "date";
    case toml::node_type::time:
        return "time";
    case toml::node_type::date_time:
        return "date-time";
    case toml::node_type::none:
        break;
    }
    return "value";
}

} // namespace zuvo::client
