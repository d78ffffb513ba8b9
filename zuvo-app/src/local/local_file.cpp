/*
 * Writes, reads and sets aside files whole, and lays out JSON text for them. A caller that changes
 * a file holds its file_lock, reads the text, then hands the new text to replace_file, or calls
 * move_aside when the old text is unusable; these functions do not take the lock themselves.
 * replace_file needs the folder to exist, which create_dirs or create_private_dirs sees to
 * beforehand. System failures come back as errors made from errno. The table of locks is the one
 * piece of state shared between threads.
 */
#include "local/local_file.hpp"

#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app {

namespace fs = std::filesystem;

namespace {

// Each thread seeds its own generator once, so no lock is needed; the 64-bit number is padded to
// 16 hex digits.
std::string temp_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format(".tmp-{:016x}", rng());
}

// Appends v at the current end of out; the caller has already indented that line, so only the
// lines begun here are. {"a":[1]} at depth 0 puts "a" after two spaces, 1 after four, "]" after
// two and "}" after none.
void pretty(std::string& out, const boost::json::value& v, int depth) {
    auto indent = [&](int d) { out.append(static_cast<std::size_t>(d) * 2, ' '); };
    if (v.is_array()) {
        const auto& a = v.get_array();
        if (a.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i)
                out += ",\n";
            indent(depth + 1);
            pretty(out, a[i], depth + 1);
        }
        out += '\n';
        indent(depth);
        out += ']';
    } else if (v.is_object()) {
        const auto& o = v.get_object();
        if (o.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& m : o) {
            if (!first)
                out += ",\n";
            first = false;
            indent(depth + 1);
            // The key goes through the serializer so that quotes, backslashes and control
            // characters in it are escaped.
            out += boost::json::serialize(boost::json::string(m.key()));
            out += ": ";
            pretty(out, m.value(), depth + 1);
        }
        out += '\n';
        indent(depth);
        out += '}';
    } else {
        out += boost::json::serialize(v);
    }
}

} // namespace

util::Result<void> replace_file(const fs::path& path, std::string_view text, mode_t mode) {
    const fs::path tmp = path.string() + temp_suffix();
    // O_EXCL turns a name that is already taken into an error, so another writer's temporary file
    // is not written into.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return util::Error::from_errno(errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return util::Error::from_errno(err);
    };
    // write may accept only part of the text, so the loop goes on from the first byte not yet
    // taken.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        // errno is kept first because unlink may overwrite it.
        const int err = errno;
        ::unlink(tmp.c_str());
        return util::Error::from_errno(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return util::Error::from_errno(err);
    }
    return {};
}

util::Result<fs::path> move_aside(const fs::path& path, std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // The stamp counts whole seconds, so two moves in one second collide: the first try has no
    // counter, the later ones end in -1 to -999. An error other than a taken name ends the search
    // at once.
    for (int i = 0; i < 1000; ++i) {
        fs::path target = path.string() + ".corrupt-" + stamp;
        if (i)
            target += fmt::format("-{}", i);
        // link + unlink instead of rename: a name that already exists is never replaced.
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            return target;
        }
        if (errno != EEXIST)
            return util::Error::from_errno(errno).context(
                fmt::format("failed to move {} aside", path.string()));
    }
    return util::Error::msg(fmt::format("failed to move {} aside", path.string()));
}

util::Result<void> create_dirs(const fs::path& dir, mode_t mode) {
    fs::path current;
    for (const auto& part : dir) {
        current /= part;
        // EEXIST is also the answer for a plain file of that name, hence the folder check after
        // the loop.
        if (::mkdir(current.c_str(), mode) == 0 || errno == EEXIST)
            continue;
        return util::Error::from_errno(errno);
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return util::Error::from_errno(ENOTDIR);
    return {};
}

util::Result<void> create_private_dirs(const fs::path& dir) {
    if (auto r = create_dirs(dir, 0700); !r)
        return r;
    struct stat st {};
    // Only the group and other bits are dropped: 0755 becomes 0700. A failing chmod is not
    // reported.
    if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(dir.c_str(), st.st_mode & 07700);
    return {};
}

std::mutex& file_lock(const fs::path& path) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    // Normalising makes "a/./b" and "a/b" share one lock. Entries are not removed, so the returned
    // reference stays valid.
    auto& m = locks[path.lexically_normal().string()];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

std::string pretty_json(const boost::json::value& v) {
    std::string out;
    pretty(out, v, 0);
    return out;
}

util::Result<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return util::Error::from_errno(errno);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return util::Error::from_errno(err);
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

} // namespace zuvo::app
