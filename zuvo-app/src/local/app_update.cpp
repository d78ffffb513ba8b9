// Applying an update of the app: checks, package installs, the tarball's member checks and the
// self-replacement.
#include "local/app_update.hpp"

#include "local/artifacts.hpp"
#include "local/elevated.hpp"
#include "local/local_daemon.hpp"
#include "local/local_file.hpp"
#include "local/profiles.hpp"

#include <zuvo/util/release_key.hpp>
#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/self_replace.hpp>
#include <zuvo/util/sha256.hpp>

#include <fmt/format.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zuvo::app {

namespace fs = std::filesystem;

namespace {

// Changes only A to Z, whatever the locale; the bytes of UTF-8 names pass through untouched.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The real operations behind an update: finding the running executable, swapping in a staged file
// and starting the app again. They are kept as replaceable functions so that tests can run the
// update logic without touching the test program itself.
AppUpdateSeams system_seams() {
    return {
        []() -> util::Result<fs::path> {
            std::error_code ec;
            auto p = fs::read_symlink("/proc/self/exe", ec);
            if (ec)
                return util::Error::msg(ec.message());
            return p;
        },
        [](const fs::path& target, const fs::path& staged) {
            return util::self_replace::replace_and_restart(target, staged, std::nullopt);
        },
        util::self_replace::restart,
    };
}

std::mutex seams_mutex;
// The static is built on the first call, so it does not depend on the order in which globals are
// set up. Callers hold seams_mutex while they call this.
AppUpdateSeams& seams_slot() {
    static AppUpdateSeams seams = system_seams();
    return seams;
}

// ---- the tarball

struct TarMember {
    std::string name;
    // The type byte of the tar header: '0', NUL and '7' are regular files, '1' a hard link, '2' a
    // symbolic link and '5' a folder.
    char type = '0';
    std::uint32_t mode = 0;
    // The bytes of real data, without the padding that fills the last 512-byte block.
    std::uint64_t size = 0;
    std::string link;
};

// Reads a numeric tar header field. Spaces and NULs are skipped wherever they stand, and any other
// byte that is not an octal digit ends the number. "0000644" followed by NUL gives 6*64 + 4*8 + 4
// = 420, and a blank field gives 0. The longest field read here has 12 digits, 36 bits, so the
// value cannot overflow.
std::uint64_t octal(const char* field, std::size_t len) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const char c = field[i];
        if (c == '\0' || c == ' ')
            continue;
        if (c < '0' || c > '7')
            break;
        v = v * 8 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// A header field may fill its whole width without a terminating NUL, so the length is bounded by
// the field and not only by the text.
std::string text_field(const char* field, std::size_t len) {
    return std::string(field, strnlen(field, len));
}

// The components of a member path, without "." and empty ones; ".." kept.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The `<=` lets an empty path or a trailing slash take one last turn, which yields an empty
    // part that is dropped: "./usr//bin/" gives "usr" and "bin".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            out.emplace_back(part);
        start = end + 1;
    }
    return out;
}

// Why a member may not be extracted, or nothing when it may.
std::optional<std::string> refusal(const TarMember& m) {
    if (m.name.starts_with('/'))
        return "absolute path";
    const auto parts = components(m.name);
    // Refused even where the path would resolve inside the tree, such as "usr/../usr/bin/app".
    // This also makes the number of parts the true depth of the member, which the symbolic link
    // case relies on.
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        return "\"..\" in its path";
    // 06000 is the set-user bit 04000 together with the set-group bit 02000; the sticky bit 01000
    // does not cause a refusal.
    if (m.mode & 06000)
        return "set-user or set-group id";
    switch (m.type) {
    case '0':
    case '\0':
    case '7':
    case '5':
        return std::nullopt;
    case '1': { // a hard link names another member of the tree
        const auto target = components(m.link);
        if (m.link.starts_with('/') ||
            std::find(target.begin(), target.end(), "..") != target.end())
            return "hard link out of the tree";
        return std::nullopt;
    }
    case '2': { // a symbolic link must resolve inside the tree, from its own folder
        if (m.link.starts_with('/'))
            return "symbolic link out of the tree";
        // The depth is the number of folders above the link. For "usr/bin/app" it starts at 2: the
        // target "../../x" goes 1, 0, 1 and is accepted, while "../../../x" reaches -1 and is
        // refused. The test runs after each step, so a target cannot leave the tree and come back
        // in.
        auto depth = static_cast<long>(parts.size()) - 1;
        for (const auto& p : components(m.link)) {
            depth += p == ".." ? -1 : 1;
            if (depth < 0)
                return "symbolic link out of the tree";
        }
        return std::nullopt;
    }
    // Devices, FIFOs and any type not listed above are refused, not skipped.
    default:
        return fmt::format("member type '{}'", m.type);
    }
}

// Inflates a gzip stream held in memory.
class GzReader {
public:
    // Borrows `gz`, which must outlive the reader. The const_cast is needed because zlib declares
    // its input pointer without const; inflate only reads from it.
    explicit GzReader(std::string_view gz) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
        z_.avail_in = static_cast<uInt>(gz.size());
        // The length test comes first, since avail_in would hold a truncated count for a larger
        // input. In 15 + 16, 15 is the largest window and the added 16 makes zlib accept gzip
        // framing only.
        ok_ = gz.size() <= std::numeric_limits<uInt>::max() && ::inflateInit2(&z_, 15 + 16) == Z_OK;
    }
    ~GzReader() {
        if (ok_)
            ::inflateEnd(&z_);
    }
    // A copy would share the zlib state, and both destructors would end it.
    GzReader(const GzReader&) = delete;
    GzReader& operator=(const GzReader&) = delete;
    bool open() const { return ok_; }
    // Reads exactly `len` bytes; false at the end or on a damaged stream.
    bool read(char* out, std::size_t len) {
        while (len > 0) {
            if (!ok_ || ended_)
                return false;
            z_.next_out = reinterpret_cast<Bytef*>(out);
            // avail_out is narrower than size_t, so each pass asks for at most 1 MiB and the loop
            // covers longer reads.
            z_.avail_out = static_cast<uInt>(std::min<std::size_t>(len, 1 << 20));
            const uInt asked = z_.avail_out;
            const int rc = ::inflate(&z_, Z_NO_FLUSH);
            const std::size_t got = asked - z_.avail_out;
            out += got;
            len -= got;
            // The last call can deliver bytes and end the stream at once, so the end is only noted
            // here. The read fails on the next turn if it still wants bytes, and succeeds if it
            // was just satisfied.
            if (rc == Z_STREAM_END)
                ended_ = true;
            else if (rc != Z_OK || (got == 0 && z_.avail_in == 0))
                return false;
        }
        return true;
    }

private:
    z_stream z_{};
    bool ok_ = false;
    bool ended_ = false;
};

// The PAX records that name a member's path or link.
void apply_pax(std::string_view records, TarMember& m) {
    // Each record has the form "LEN key=value" plus a line feed, where LEN counts the whole record
    // with its own digits. For "18 path=usr/bin/a" the space is at 2, so the record text is the 18
    // - 2 - 2 = 14 bytes from position 3, without the line feed.
    while (!records.empty()) {
        const auto space = records.find(' ');
        if (space == std::string_view::npos)
            return;
        const auto len = std::strtoull(std::string(records.substr(0, space)).c_str(), nullptr, 10);
        // The lower bound keeps the subtraction below from wrapping around, the upper one keeps
        // the record inside the text. A length that is not a number reads as 0 and stops here too.
        if (len < space + 2 || len > records.size())
            return;
        auto record = records.substr(space + 1, len - space - 2);
        records.remove_prefix(len);
        const auto eq = record.find('=');
        if (eq == std::string_view::npos)
            continue;
        const auto key = record.substr(0, eq);
        // A later record for the same key replaces an earlier one; keys other than these two are
        // ignored.
        if (key == "path")
            m.name = std::string(record.substr(eq + 1));
        else if (key == "linkpath")
            m.link = std::string(record.substr(eq + 1));
    }
}

// Loops because write may take only part of the data; a call interrupted by a signal before it
// wrote anything is repeated.
util::Result<void> write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return util::Error::from_errno(errno);
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return {};
}

util::Result<void> copy_file_to(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Removing first means that an old file or a link left at `to` is replaced, not written
    // through.
    fs::remove(to, ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        return util::Error::msg(ec.message());
    // The private copy of an AppImage is made with mode 0644, so the execute bits have to be added
    // before the staged file can be started.
    fs::permissions(to, fs::perms(0755), ec);
    return {};
}

// Installs `file` as root: its bytes, checked against `sha256` here, reach root on standard
// input; root writes them into a fresh folder of its own, checks them there and runs `action`
// on that copy (see local/elevated.hpp), `what` naming the
// program in the texts.
util::Result<void> install_elevated(const Host& host, const std::string& what, const fs::path& file,
                                    std::string_view sha256, std::string_view action,
                                    const std::vector<std::string>& action_args) {
    const auto elevation = elevation_program(host);
    if (!elevation)
        return util::Error::msg(fmt::format("pkexec {} failed: pkexec: not found", what));
    // Root gets the bytes checked here on its standard input, never the path to follow.
    auto bytes = read_file_for_root(file, std::nullopt, sha256);
    if (!bytes.ok())
        return util::Error::msg(fmt::format("{} {} failed: {}", *elevation, what, bytes.error));
    const std::vector<CheckedPart> parts{{file.filename().string(), bytes.bytes, bytes.sha256}};
    auto args = checked_copy_args(parts);
    if (!args)
        return util::Error::msg(
            fmt::format("{} {} failed: {}", *elevation, what, args.error().message()));
    // These follow the arguments of the copy step, and the action texts reach them as "$1": the
    // package manager's path or the destination file.
    args->insert(args->end(), action_args.begin(), action_args.end());
    auto run = run_elevated(host, checked_copy_text(action), "zuvo-install-" + what, *args,
                            checked_copy_input(parts));
    // Three failures are told apart: no program to elevate with, a run that gave no output result,
    // and, further down, a run that ended badly.
    if (!run)
        return util::Error::msg(fmt::format("pkexec {} failed: pkexec: not found", what));
    auto& r = run->output;
    if (!r)
        return util::Error::msg(
            fmt::format("{} {} failed: {}", run->program, what, r.error().message()));
    if (r->status == 0)
        return {};
    std::string err = r->err;
    // The program's error text goes at the end of a one-line message, so its trailing line feeds
    // and spaces are cut.
    while (!err.empty() && (err.back() == '\n' || err.back() == ' '))
        err.pop_back();
    if (r->status < 0)
        return util::Error::msg(
            fmt::format("{} {} ended by a signal: {}", run->program, what, err));
    return util::Error::msg(
        fmt::format("{} {} exited with status {}: {}", run->program, what, r->status, err));
}

} // namespace

// Judges by the end of the name alone, ignoring case, and never opens the file: "App.AppImage" is
// an AppImage, while a ".tgz" is not recognised.
std::optional<InstallerForm> installer_form(std::string_view path) {
    const auto p = lower_ascii(path);
    if (p.ends_with(".deb"))
        return InstallerForm::deb;
    if (p.ends_with(".rpm"))
        return InstallerForm::rpm;
    if (p.ends_with(".tar.gz"))
        return InstallerForm::tarball;
    if (p.ends_with(".appimage"))
        return InstallerForm::appimage;
    return std::nullopt;
}

const AppUpdateSeams& app_update_seams() {
    std::lock_guard lock(seams_mutex);
    return seams_slot();
}

void set_app_update_seams_for_tests(AppUpdateSeams seams) {
    std::lock_guard lock(seams_mutex);
    seams_slot() = std::move(seams);
}

std::optional<fs::path> release_floors_path(const Host& host) {
    if (auto dir = app_config_dir())
        return util::remote_update::release_floors_file(*dir);
    if (auto dir = config_dir(host))
        return util::remote_update::release_floors_file(*dir);
    return std::nullopt;
}

// Replaces the last extension or adds one: "/opt/app" gives "/opt/app.new" and "/opt/App.AppImage"
// gives "/opt/App.new". The result stays in the folder of the target.
fs::path staged_executable(const fs::path& exe) {
    fs::path p = exe;
    return p.replace_extension("new");
}

// For a tarball on disk; the digest of the unpacked file is dropped. apply_app_update calls the
// in-memory form instead, so that it unpacks the very bytes it has hashed.
util::Result<void> extract_app_executable(const fs::path& tarball, std::string_view exe_name,
                                          const fs::path& dest) {
    auto gz = read_file(tarball);
    if (!gz)
        return util::Error::msg(
            fmt::format("open {} failed: {}", tarball.string(), gz.error().message()));
    auto r = extract_app_executable_from(*gz, exe_name, dest);
    if (!r)
        return r.error();
    return {};
}

// Walks the archive header by header and writes only usr/bin/<exe_name> to `dest`, which must not
// exist yet. The result is the hex SHA-256 of the bytes written, so that a later copy can be
// checked. Success needs an intact stream up to the end marker, no refused member and exactly one
// match. After an error `dest` may hold a partial file, so callers use it only on success.
util::Result<std::string> extract_app_executable_from(std::string_view tarball,
                                                      std::string_view exe_name,
                                                      const fs::path& dest) {
    GzReader in(tarball);
    if (!in.open())
        return util::Error::msg("the tarball is not a gzip stream");
    util::Sha256 written;
    const std::string wanted = "usr/bin/" + std::string(exe_name);
    bool found = false;
    // These carry over from one turn of the loop to the next: an extension header stands before
    // the member it describes, and the next ordinary member consumes it.
    std::optional<std::string> long_name, long_link;
    TarMember pax;
    bool have_pax = false;
    std::array<char, 512> block{};
    for (;;) {
        if (!in.read(block.data(), block.size()))
            return util::Error::msg("tarball ends before its end marker");
        // The first block of zeros ends the walk; what follows it is not read.
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; }))
            break;
        TarMember m;
        m.name = text_field(block.data(), 100);
        m.mode = static_cast<std::uint32_t>(octal(block.data() + 100, 8));
        // A set high bit marks a binary size. The octal reader would stop at that byte and return
        // 0, and the next header would be looked for in the wrong place.
        if (static_cast<unsigned char>(block[124]) & 0x80)
            return util::Error::msg("tarball member size in base-256 is not accepted");
        m.size = octal(block.data() + 124, 12);
        m.type = block[156];
        m.link = text_field(block.data() + 157, 100);
        if (std::string_view(block.data() + 257, 5) == "ustar") {
            // A long path is split over two fields: the prefix "usr/bin" and the name "app" give
            // "usr/bin/app".
            const auto prefix = text_field(block.data() + 345, 155);
            if (!prefix.empty())
                m.name = prefix + "/" + m.name;
        }
        if (m.size > util::remote_update::size_ceiling)
            return util::Error::msg(fmt::format("tarball member of {} bytes is too large", m.size));
        // Rounds up to whole blocks: 0 stays 0, 512 stays 512 and 513 becomes 1024. The stream
        // must be advanced by this amount to reach the next header.
        const std::uint64_t padded = (m.size + 511) / 512 * 512;
        // Headers that describe the next member.
        if (m.type == 'L' || m.type == 'K' || m.type == 'x' || m.type == 'g') {
            // The body of an extension header is held in memory as a whole, so it has a limit of 1
            // MiB, far below that of ordinary members.
            if (m.size > 1 << 20)
                return util::Error::msg("tarball extended header is too large");
            std::string body(padded, '\0');
            if (!in.read(body.data(), body.size()))
                return util::Error::msg("tarball ends inside a member");
            body.resize(m.size);
            if (m.type == 'L')
                long_name = text_field(body.data(), body.size());
            else if (m.type == 'K')
                long_link = text_field(body.data(), body.size());
            else if (m.type == 'x') {
                apply_pax(body, pax);
                have_pax = true;
            }
            // A 'g' header also ends here, with its body read past and not applied.
            continue;
        }
        if (long_name)
            m.name = *std::exchange(long_name, std::nullopt);
        if (long_link)
            m.link = *std::exchange(long_link, std::nullopt);
        // Applied last, so a PAX path or link wins over both the header field and an 'L' or 'K'
        // name.
        if (have_pax) {
            if (!pax.name.empty())
                m.name = pax.name;
            if (!pax.link.empty())
                m.link = pax.link;
            // Without this reset the names would also be given to the members that follow.
            pax = {};
            have_pax = false;
        }
        // Runs after the overrides, so it judges the final name and link. Every member is checked,
        // though only one is unpacked: a single refused one rejects the tarball.
        if (auto why = refusal(m))
            return util::Error::msg(fmt::format("tarball member {} refused: {}", m.name, *why));
        std::string path;
        // Rebuilds the path from its components, so that "./usr/bin/app" matches the wanted
        // "usr/bin/app".
        for (const auto& p : components(m.name))
            path += (path.empty() ? "" : "/") + p;
        // A link or folder at the wanted path is not taken, and the search then ends with the
        // error for a missing binary.
        const bool take = path == wanted && (m.type == '0' || m.type == '\0' || m.type == '7');
        int fd = -1;
        if (take) {
            if (found)
                return util::Error::msg(fmt::format("tarball holds {} twice", wanted));
            found = true;
            // O_EXCL makes the call fail if anything, even a dangling link, already stands at
            // `dest`, so the bytes go into a file created here.
            fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
            if (fd < 0)
                return util::Error::msg(
                    fmt::format("create {} failed: {}", dest.string(), std::strerror(errno)));
        }
        // `left` counts bytes of the stream, `data_left` those of the file. A member of 100000
        // bytes is padded to 100352 and read as 65536 and 34816 bytes; the second turn hashes and
        // writes only 34464, leaving out the padding. For members that are not taken, fd stays -1
        // and the data is just read past.
        std::uint64_t left = padded;
        std::uint64_t data_left = m.size;
        std::vector<char> buf(64 * 1024);
        while (left > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
            if (!in.read(buf.data(), n)) {
                if (fd >= 0)
                    ::close(fd);
                return util::Error::msg("tarball ends inside a member");
            }
            if (fd >= 0) {
                const auto d = static_cast<std::size_t>(std::min<std::uint64_t>(data_left, n));
                written.update(std::string_view(buf.data(), d));
                if (auto w = write_all(fd, buf.data(), d); !w) {
                    ::close(fd);
                    return util::Error::msg(
                        fmt::format("write {} failed: {}", dest.string(), w.error().message()));
                }
                data_left -= d;
            }
            left -= n;
        }
        // Some file systems report a failed write only on close, so its result decides too.
        if (fd >= 0 && ::close(fd) != 0)
            return util::Error::msg(
                fmt::format("write {} failed: {}", dest.string(), std::strerror(errno)));
    }
    if (!found)
        return util::Error::msg(fmt::format("no binary in usr/bin: the tarball has no {}", wanted));
    return written.finish_hex();
}

namespace {

// A fresh private folder (0700) under TMPDIR, removed with all it holds when this goes, or
// before, when the app is about to start afresh.
struct PrivateFolder {
    fs::path dir;
    // Clearing `dir` makes a second call do nothing, so the destructor may follow an early
    // removal.
    void remove() {
        if (dir.empty())
            return;
        std::error_code ec;
        fs::remove_all(dir, ec);
        dir.clear();
    }
    ~PrivateFolder() { remove(); }
};

util::Result<void> make_private_folder(const Host& host, PrivateFolder& out) {
    auto tmp = host.env("TMPDIR").value_or("/tmp");
    // A relative TMPDIR would depend on the current folder, so it is treated like an empty one.
    if (tmp.empty() || !fs::path(tmp).is_absolute())
        tmp = "/tmp";
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string;
    // afterwards it holds the real path.
    std::string pattern = (fs::path(tmp) / "zuvo-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return util::Error::msg(fmt::format("create a private folder: {}", std::strerror(errno)));
    out.dir = pattern;
    return {};
}

// Copies the regular file `from` (never a link) to the new file `to`.
util::Result<void> copy_regular(const fs::path& from, const fs::path& to, mode_t mode) {
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from waiting
    // for a writer if the path is a FIFO. The type is then read from the open descriptor, not from
    // the path, so it describes the file that is copied.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return util::Error::from_errno(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return util::Error::msg("not a regular file");
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(in);
        return util::Error::from_errno(err);
    }
    std::vector<char> buf(1 << 16);
    util::Result<void> r;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r = util::Error::from_errno(errno);
            break;
        }
        if (n == 0)
            break;
        if (auto w = write_all(out, buf.data(), static_cast<std::size_t>(n)); !w) {
            r = w;
            break;
        }
    }
    ::close(in);
    // A failed close counts only when the copy had succeeded so far, so the first cause is the one
    // reported.
    if (::close(out) != 0 && r)
        r = util::Error::from_errno(errno);
    return r;
}

// The file the running AppImage was started from: $APPIMAGE when it names an absolute regular
// file and the running executable lies inside the image's mount, $APPDIR (a variable of that
// name inherited from another program does not make this app an AppImage). Else nothing.
std::optional<fs::path> appimage_file(const Host& host, const fs::path& exe) {
    auto v = host.env("APPIMAGE");
    auto appdir = host.env("APPDIR");
    if (!v || v->empty() || !fs::path(*v).is_absolute() || !appdir || appdir->empty() ||
        !fs::path(*appdir).is_absolute())
        return std::nullopt;
    // With $APPDIR "/tmp/.mount_a", the executable "/tmp/.mount_a/usr/bin/app" gives "usr/bin/app"
    // and is inside. "/usr/bin/app" gives "../../usr/bin/app" and is not; a result of "." would
    // mean the folder itself. Only the text of the paths is compared.
    const auto inside =
        exe.lexically_normal().lexically_relative(fs::path(*appdir).lexically_normal());
    if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".")
        return std::nullopt;
    struct stat st {};
    if (::stat(v->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return fs::path(*v);
}

// True when the package query `program args... exe` (found in the system folders) says that a
// package owns the executable.
bool package_owns(const Host& host, const std::string& program, std::vector<std::string> args,
                  const fs::path& exe) {
    // A missing query tool means that this kind of package does not own the file, not an error. A
    // query that cannot be run or exits with another status is taken the same way.
    auto path = system_program(program);
    if (!path)
        return false;
    args.push_back(exe.string());
    auto r = run_program(host, *path, args, quick_run_limit);
    return r && r->status == 0;
}

std::string_view form_text(InstallerForm form) {
    switch (form) {
    case InstallerForm::deb:
        return "a Debian package (.deb)";
    case InstallerForm::rpm:
        return "an RPM package (.rpm)";
    case InstallerForm::tarball:
        return "a tarball (.tar.gz)";
    case InstallerForm::appimage:
        return "an AppImage (.AppImage)";
    }
    return "";
}

} // namespace

// The order matters: the AppImage test needs no other program and comes first, then each package
// database is asked. The tarball is what remains when nothing claims the executable, not something
// that is detected.
InstallerForm installed_form(const Host& host, const fs::path& exe) {
    if (appimage_file(host, exe))
        return InstallerForm::appimage;
    if (package_owns(host, "dpkg-query", {"-S"}, exe))
        return InstallerForm::deb;
    if (package_owns(host, "rpm", {"-qf", "--quiet"}, exe))
        return InstallerForm::rpm;
    return InstallerForm::tarball;
}

// Picks the artifact this app could install for itself, or null if anything stands in the way. It
// applies the same form rule as apply_app_update, so that an update which would be refused there
// is not offered.
const protocol::RemoteArtifact* installable_app_installer(
    const Host& host, const protocol::RemoteUpdateManifest& manifest, const AppUpdateSeams& seams) {
    namespace ru = util::remote_update;
    const auto* a = ru::find_artifact(manifest, protocol::RemoteArtifactKind::app_installer,
                                      ru::current_platform_string());
    if (a == nullptr || !ru::check_artifact_filename(a->filename) || !ru::validate_size(a->size))
        return nullptr;
    // When a release key is present, an artifact without a signature is not offered. Only the
    // presence of the signature is tested here.
    if (util::release_public_key() && !a->signature)
        return nullptr;
    const auto form = installer_form(a->filename);
    if (!form || !seams.current_exe)
        return nullptr;
    auto exe = seams.current_exe();
    if (!exe || installed_form(host, *exe) != *form)
        return nullptr;
    return a;
}

// Returns only when something failed, since a successful update ends with the app being started
// again; hence the result is an Error and not a Result. The steps run in a fixed order: compare
// the forms, copy into a private folder, check the digest of the copy, then install by form.
// Packages and system-wide tarballs go through root, while AppImages and other tarballs are staged
// beside their target and swapped in.
util::Error apply_app_update(const Host& host, const fs::path& installer,
                             std::string_view expected_sha256, const AppUpdateSeams& seams) {
    struct stat st {};
    if (::stat(installer.c_str(), &st) != 0)
        return util::Error::msg(fmt::format("artifact not found at {}", installer.string()));
    const auto form = installer_form(installer.string());
    if (!form)
        return util::Error::msg(fmt::format("unsupported linux artifact: {}", installer.string()));
    auto mismatch = [&](std::string_view got) {
        return util::Error::msg(fmt::format(
            "{} does not match its verified sha256 (expected {}, got {}); nothing was run",
            installer.string(), expected_sha256, got));
    };
    auto check = [&](const fs::path& p) -> std::optional<util::Error> {
        auto got = file_sha256(p);
        if (!got)
            return got.error();
        // The digests are compared as text, so `expected_sha256` must be written just as
        // file_sha256 writes it.
        if (*got != expected_sha256)
            return mismatch(*got);
        return std::nullopt;
    };
    auto exe = seams.current_exe();
    if (!exe)
        return util::Error::msg("current_exe: " + exe.error().message());
    // The form of the update is the form this app was installed in: the sender names the
    // file, and a package's or an image's update must not replace a file of another kind.
    const InstallerForm installed = installed_form(host, *exe);
    if (*form != installed)
        return util::Error::msg(fmt::format(
            "refusing {}: it is {}, but this app was installed from {}, which only an update "
            "of the same form replaces",
            installer.filename().string(), form_text(*form), form_text(installed)));

    // What is checked and installed is a copy in a private folder: the downloaded file lies in
    // a folder the user's other programs can write, and could be swapped after the check. The
    // folder is removed before the app starts afresh.
    PrivateFolder work;
    // Shared by the installs that root carries out. A failed install returns its error without a
    // restart, and the private folder is gone in both cases.
    auto restart_after_install = [&](util::Result<void> installed_ok) {
        work.remove();
        if (!installed_ok)
            return installed_ok.error();
        return seams.restart(*exe).context("the update is installed; starting it failed");
    };
    if (auto r = make_private_folder(host, work); !r)
        return r.error();
    // The file name is kept because install_elevated passes it on along with the bytes.
    const fs::path copy = work.dir / installer.filename();
    if (auto r = copy_regular(installer, copy, 0644); !r)
        return util::Error::msg(fmt::format("copy {} to a private folder: {}", installer.string(),
                                            r.error().message()));
    if (auto bad = check(copy))
        return *bad;

    // Root copies the package once more, into a folder only root can write, and checks it
    // there before the package manager sees it.
    if (*form == InstallerForm::deb || *form == InstallerForm::rpm) {
        const bool deb = *form == InstallerForm::deb;
        auto manager = system_program(deb ? "apt" : "rpm");
        if (!manager)
            return restart_after_install(manager.error());
        // In the action texts "$1" is the manager's full path and "$copy" the file that root has
        // checked. The -y answers apt's questions in advance.
        return restart_after_install(deb ? install_elevated(host, "apt", copy, expected_sha256,
                                                            R"("$1" install -y "$copy")",
                                                            {*manager})
                                         : install_elevated(host, "rpm", copy, expected_sha256,
                                                            R"("$1" -Uvh "$copy")", {*manager}));
    }

    if (*form == InstallerForm::appimage) {
        // Inside an AppImage the running executable is in the image's read-only mount: the
        // file to replace is the image itself.
        const fs::path target = *appimage_file(host, *exe);
        const fs::path staged = staged_executable(target);
        // The copy beside the target is what runs, so it is what is checked.
        if (auto r = copy_file_to(copy, staged); !r)
            return util::Error::msg("stage AppImage failed: " + r.error().message());
        if (auto bad = check(staged)) {
            ::unlink(staged.c_str());
            return *bad;
        }
        work.remove();
        // Control comes back here only if the swap or the start failed, so the staged file is then
        // removed.
        auto e = seams.replace_and_restart(target, staged);
        ::unlink(staged.c_str());
        return e.context("replacing the running AppImage failed");
    }

    // A tarball: read once, its digest checked on the bytes that are then unpacked, and only
    // the app's own executable taken out, unprivileged, into the private folder.
    const auto name = exe->filename().string();
    if (name.empty())
        return util::Error::msg("current exe has no file name");
    auto bytes = read_file(copy);
    if (!bytes)
        return util::Error::msg(
            fmt::format("read {} failed: {}", copy.string(), bytes.error().message()));
    {
        util::Sha256 digest;
        digest.update(*bytes);
        if (const auto got = digest.finish_hex(); got != expected_sha256)
            return mismatch(got);
    }
    const fs::path extracted = work.dir / name;
    // `expected_sha256` covers the tarball, not the file inside it. The digest returned here takes
    // its place when root checks the unpacked executable.
    auto extracted_sha = extract_app_executable_from(*bytes, name, extracted);
    if (!extracted_sha)
        return extracted_sha.error();
    bytes->clear();
    // Installed system-wide: only that one file is put in place, as root (from root's own
    // checked copy of what was unpacked), and waited for.
    const auto top = exe->begin();
    // The first component of an absolute path is "/", so the second is the top folder:
    // "/usr/bin/app" counts as system-wide, "/opt/app" and "/home/me/app" do not.
    const bool system_wide =
        exe->is_absolute() && std::next(top) != exe->end() && *std::next(top) == "usr";
    // Here "$1" is the destination, and the "--" keeps a path from being read as an option.
    if (system_wide)
        return restart_after_install(install_elevated(host, "install", extracted, *extracted_sha,
                                                      R"("$install" -m 0755 -- "$copy" "$1")",
                                                      {exe->string()}));
    // Outside /usr the swap runs with the user's own rights, so staging fails if the user cannot
    // write to the executable's folder.
    const fs::path staged = staged_executable(*exe);
    if (auto r = copy_file_to(extracted, staged); !r)
        return util::Error::msg("stage tarball binary failed: " + r.error().message());
    work.remove();
    auto e = seams.replace_and_restart(*exe, staged);
    ::unlink(staged.c_str());
    return e.context("replacing the running executable failed");
}

} // namespace zuvo::app
