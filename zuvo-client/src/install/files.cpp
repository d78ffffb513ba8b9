// Whole-file replacement through folder descriptors, so that no path is looked up twice and no
// link below a trusted folder is followed.
#include "install/files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zuvo::client::install {

namespace fs = std::filesystem;

namespace {

// Replaces whole files and walks folders by means of open descriptors. `open_beneath` goes from a
// base folder down one name at a time, checking each folder's type and owner, and returns the
// innermost one; `replace_in` then writes a temporary file there and renames it over the target.
// `write_beneath` joins the two, while `write_whole` opens the parent folder by its path and skips
// the walk. The `Fd` class owns each folder descriptor and closes it on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // The source is left with -1, so its destructor does not close the descriptor a second time.
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test, moving an object onto itself would close the very descriptor it is
        // meant to keep.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

util::Error sys(int err) {
    return util::Error::from_errno(err);
}

// Returns 0 or the errno value. write may take fewer bytes than offered: if 4 of 10 are accepted,
// the loop goes on with the other 6. An interrupted call is simply repeated.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string temp_name(const std::string& name) {
    // One generator per thread needs no lock. It makes clashes unlikely; it is O_EXCL at the open
    // that rules them out.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    return fmt::format(".{}.{:016x}.tmp", name, gen());
}

// Writes `bytes` as `name` inside the folder `dir`: temporary file, sync, rename, folder sync.
util::Result<void> replace_in(int dir, const std::string& name, std::string_view bytes, mode_t mode,
                              const std::optional<Account>& give_to) {
    std::string temp;
    int fd = -1;
    // Only a name already in use leads to another try, up to 16 in all; any other error ends the
    // loop with errno intact for the return below. The file starts with mode 0600, so other
    // accounts cannot read the content while it is being written.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = temp_name(name);
        fd =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return sys(errno);
    // Takes the error as a value because close and unlinkat may overwrite errno. It closes `fd`,
    // so it may be used only while the file is still open.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        return sys(err);
    };
    // Ownership is settled before the mode, since a change of owner can clear mode bits.
    if (give_to) {
        if (::fchown(fd, give_to->uid, give_to->gid) != 0)
            return fail(errno);
    } else {
        // Keep the owner of the file being replaced (a root run over another account's file).
        struct stat old {};
        // Only a regular file passes its owner on; a link under this name is not followed, and the
        // rename replaces the link itself. If the change of owner is refused, the write goes on
        // and the file belongs to the running account.
        if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
            (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
            (void)::fchown(fd, old.st_uid, old.st_gid);
    }
    // Sets the exact mode, which the umask does not reduce as it does at creation.
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    if (const int err = write_all(fd, bytes); err != 0)
        return fail(err);
    // The content must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    if (::fsync(fd) != 0)
        return fail(errno);
    // After a failed close the descriptor counts as gone, so `fail`, which would close it again,
    // is not used from here on.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return sys(err);
    }
    // Both names lie in the same folder, so the rename is one atomic step.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return sys(err);
    }
    ::fsync(dir); // makes the rename durable; the content is safe either way
    return {};
}

// Creates `dir` and its missing ancestors with mode 0700.
int make_dirs(const fs::path& dir) {
    // Follows links, unlike the walk below the base: the base itself may be reached through one.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir)
        if (const int err = make_dirs(parent); err != 0)
            return err;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

// Opens the innermost folder of `where`, checking each folder below the base; creates missing
// folders when `create` is set. Gives created folders and the innermost one to `give_to`.
util::Result<Fd> open_beneath(const Beneath& where, bool create) {
    if (create)
        if (const int err = make_dirs(where.base); err != 0)
            return sys(err);
    Fd cur(::open(where.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cur.ok())
        return sys(errno);
    struct stat st {};
    if (::fstat(cur.get(), &st) != 0)
        return sys(errno);
    // Root and the running account are accepted in any case. The third owner is the one named by
    // the caller or, if none is named, the owner of the base. With 1000 allowed in a root run, a
    // folder of uid 1000 passes and one of uid 1001 is refused.
    const uid_t other = where.allowed_owner.value_or(st.st_uid);
    auto accepted = [&](uid_t uid) { return uid == 0 || uid == ::geteuid() || uid == other; };
    if (!accepted(st.st_uid))
        return util::Error::msg(
            fmt::format("{} belongs to another account (uid {})", where.base.string(), st.st_uid));
    fs::path shown = where.base;
    for (std::size_t i = 0; i < where.dirs.size(); ++i) {
        const std::string& d = where.dirs[i];
        shown /= d;
        bool created = false;
        // Opened relative to the parent already held, so renaming a folder higher up cannot
        // redirect the walk. O_NOFOLLOW makes the open fail on a link.
        Fd next(::openat(cur.get(), d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok() && errno == ENOENT && create) {
            // If another process creates the folder first, EEXIST is fine: the second open uses
            // the same flags and the owner check still follows.
            if (::mkdirat(cur.get(), d.c_str(), 0700) != 0 && errno != EEXIST)
                return sys(errno);
            created = true;
            next =
                Fd(::openat(cur.get(), d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.ok()) {
            // Saved first, because the fstatat may change errno; that call only picks a clearer
            // message for links.
            const int err = errno;
            struct stat link {};
            if (::fstatat(cur.get(), d.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link.st_mode))
                return util::Error::msg(
                    fmt::format("{} is a symbolic link; not following it", shown.string()));
            return sys(err);
        }
        if (::fstat(next.get(), &st) != 0)
            return sys(errno);
        if (!accepted(st.st_uid))
            return util::Error::msg(
                fmt::format("{} belongs to another account (uid {})", shown.string(), st.st_uid));
        // Existing folders on the way keep their owner. With ".config" present and "zuvo" missing,
        // only "zuvo" is handed over; if both are created, both are.
        const bool innermost = i + 1 == where.dirs.size();
        if (create && where.give_to && (created || innermost) &&
            (st.st_uid != where.give_to->uid || st.st_gid != where.give_to->gid))
            if (::fchown(next.get(), where.give_to->uid, where.give_to->gid) != 0)
                return sys(errno);
        // The child is open by now, so the move can close its parent.
        cur = std::move(next);
    }
    return cur;
}

} // namespace

util::Result<void> write_whole(const fs::path& path, std::string_view bytes, mode_t mode) {
    const fs::path dir = path.parent_path();
    // A bare file name has an empty parent and means the current folder. The folder must exist
    // already, as nothing is created here.
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok())
        return sys(errno);
    return replace_in(fd.get(), path.filename().string(), bytes, mode, std::nullopt);
}

fs::path Beneath::path() const {
    fs::path p = base;
    for (const auto& d : dirs)
        p /= d;
    return p / name;
}

util::Result<void> write_beneath(const Beneath& where, std::string_view bytes, mode_t mode) {
    auto dir = open_beneath(where, true);
    if (!dir)
        return std::move(dir).error();
    return replace_in(dir->get(), where.name, bytes, mode, where.give_to);
}

util::Result<void> make_dirs_beneath(const Beneath& where) {
    auto dir = open_beneath(where, true);
    if (!dir)
        return std::move(dir).error();
    return {};
}

bool exists_beneath(const Beneath& where) {
    auto dir = open_beneath(where, false);
    struct stat st {};
    // A link under this name counts as existing even when its target is missing. A folder that
    // cannot be opened gives false, so false does not prove that the file is absent.
    return dir && ::fstatat(dir->get(), where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace zuvo::client::install
