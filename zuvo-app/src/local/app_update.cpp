// Applying an update of the app: checks, package installs, the tarball's member checks and the
// self-replacement.
#include "local/app_update.hpp"

#include "local/artifacts.hpp"
#include "local/local_daemon.hpp"

#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/self_replace.hpp>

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
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zuvo::app {

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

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
AppUpdateSeams& seams_slot() {
    static AppUpdateSeams seams = system_seams();
    return seams;
}

// ---- the tarball

struct TarMember {
    std::string name;
    char type = '0';
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    std::string link;
};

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

std::string text_field(const char* field, std::size_t len) {
    return std::string(field, strnlen(field, len));
}

// The components of a member path, without "." and empty ones; ".." kept.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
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
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        return "\"..\" in its path";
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
        auto depth = static_cast<long>(parts.size()) - 1;
        for (const auto& p : components(m.link)) {
            depth += p == ".." ? -1 : 1;
            if (depth < 0)
                return "symbolic link out of the tree";
        }
        return std::nullopt;
    }
    default:
        return fmt::format("member type '{}'", m.type);
    }
}

class GzReader {
public:
    explicit GzReader(const fs::path& p) : file_(::gzopen(p.c_str(), "rb")) {}
    ~GzReader() {
        if (file_)
            ::gzclose(file_);
    }
    GzReader(const GzReader&) = delete;
    GzReader& operator=(const GzReader&) = delete;
    bool open() const { return file_ != nullptr; }
    // Reads exactly `len` bytes; false at the end or on a damaged stream.
    bool read(char* out, std::size_t len) {
        while (len > 0) {
            const int n =
                ::gzread(file_, out, static_cast<unsigned>(std::min<std::size_t>(len, 1 << 20)));
            if (n <= 0)
                return false;
            out += n;
            len -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    gzFile file_;
};

// The PAX records that name a member's path or link.
void apply_pax(std::string_view records, TarMember& m) {
    while (!records.empty()) {
        const auto space = records.find(' ');
        if (space == std::string_view::npos)
            return;
        const auto len = std::strtoull(std::string(records.substr(0, space)).c_str(), nullptr, 10);
        if (len < space + 2 || len > records.size())
            return;
        auto record = records.substr(space + 1, len - space - 2);
        records.remove_prefix(len);
        const auto eq = record.find('=');
        if (eq == std::string_view::npos)
            continue;
        const auto key = record.substr(0, eq);
        if (key == "path")
            m.name = std::string(record.substr(eq + 1));
        else if (key == "linkpath")
            m.link = std::string(record.substr(eq + 1));
    }
}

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
    fs::remove(to, ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        return util::Error::msg(ec.message());
    fs::permissions(to, fs::perms(0755), ec);
    return {};
}

util::Result<void> run_installer(const Host& host, const std::string& what,
                                 const std::vector<std::string>& args) {
    auto run = run_program(host, "pkexec", args, password_run_limit);
    if (!run)
        return util::Error::msg(fmt::format("pkexec {} failed: {}", what, run.error().message()));
    if (run->status == 0)
        return {};
    std::string err = run->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == ' '))
        err.pop_back();
    if (run->status < 0)
        return util::Error::msg(fmt::format("pkexec {} ended by a signal: {}", what, err));
    return util::Error::msg(
        fmt::format("pkexec {} exited with status {}: {}", what, run->status, err));
}

} // namespace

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

fs::path staged_executable(const fs::path& exe) {
    fs::path p = exe;
    return p.replace_extension("new");
}

util::Result<void> extract_app_executable(const fs::path& tarball, std::string_view exe_name,
                                          const fs::path& dest) {
    GzReader in(tarball);
    if (!in.open())
        return util::Error::msg(fmt::format("open {} failed: {}", tarball.string(),
                                            std::strerror(errno ? errno : EIO)));
    const std::string wanted = "usr/bin/" + std::string(exe_name);
    bool found = false;
    std::optional<std::string> long_name, long_link;
    TarMember pax;
    bool have_pax = false;
    std::array<char, 512> block{};
    for (;;) {
        if (!in.read(block.data(), block.size()))
            return util::Error::msg("tarball ends before its end marker");
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; }))
            break;
        TarMember m;
        m.name = text_field(block.data(), 100);
        m.mode = static_cast<std::uint32_t>(octal(block.data() + 100, 8));
        if (static_cast<unsigned char>(block[124]) & 0x80)
            return util::Error::msg("tarball member size in base-256 is not accepted");
        m.size = octal(block.data() + 124, 12);
        m.type = block[156];
        m.link = text_field(block.data() + 157, 100);
        if (std::string_view(block.data() + 257, 5) == "ustar") {
            const auto prefix = text_field(block.data() + 345, 155);
            if (!prefix.empty())
                m.name = prefix + "/" + m.name;
        }
        if (m.size > util::remote_update::size_ceiling)
            return util::Error::msg(fmt::format("tarball member of {} bytes is too large", m.size));
        const std::uint64_t padded = (m.size + 511) / 512 * 512;
        // Headers that describe the next member.
        if (m.type == 'L' || m.type == 'K' || m.type == 'x' || m.type == 'g') {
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
            continue;
        }
        if (long_name)
            m.name = *std::exchange(long_name, std::nullopt);
        if (long_link)
            m.link = *std::exchange(long_link, std::nullopt);
        if (have_pax) {
            if (!pax.name.empty())
                m.name = pax.name;
            if (!pax.link.empty())
                m.link = pax.link;
            pax = {};
            have_pax = false;
        }
        if (auto why = refusal(m))
            return util::Error::msg(fmt::format("tarball member {} refused: {}", m.name, *why));
        std::string path;
        for (const auto& p : components(m.name))
            path += (path.empty() ? "" : "/") + p;
        const bool take = path == wanted && (m.type == '0' || m.type == '\0' || m.type == '7');
        int fd = -1;
        if (take) {
            if (found)
                return util::Error::msg(fmt::format("tarball holds {} twice", wanted));
            found = true;
            fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
            if (fd < 0)
                return util::Error::msg(
                    fmt::format("create {} failed: {}", dest.string(), std::strerror(errno)));
        }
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
                if (auto w = write_all(fd, buf.data(), d); !w) {
                    ::close(fd);
                    return util::Error::msg(
                        fmt::format("write {} failed: {}", dest.string(), w.error().message()));
                }
                data_left -= d;
            }
            left -= n;
        }
        if (fd >= 0 && ::close(fd) != 0)
            return util::Error::msg(
                fmt::format("write {} failed: {}", dest.string(), std::strerror(errno)));
    }
    if (!found)
        return util::Error::msg(fmt::format("no binary in usr/bin: the tarball has no {}", wanted));
    return {};
}

namespace {

// A fresh private folder (0700) under TMPDIR, removed with all it holds when this goes.
struct PrivateFolder {
    fs::path dir;
    ~PrivateFolder() {
        if (dir.empty())
            return;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

util::Result<void> make_private_folder(const Host& host, PrivateFolder& out) {
    auto tmp = host.env("TMPDIR").value_or("/tmp");
    if (tmp.empty() || !fs::path(tmp).is_absolute())
        tmp = "/tmp";
    std::string pattern = (fs::path(tmp) / "zuvo-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return util::Error::msg(fmt::format("create a private folder: {}", std::strerror(errno)));
    out.dir = pattern;
    return {};
}

// Copies the regular file `from` (never a link) to the new file `to`.
util::Result<void> copy_regular(const fs::path& from, const fs::path& to, mode_t mode) {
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
    if (::close(out) != 0 && r)
        r = util::Error::from_errno(errno);
    return r;
}

// The file the running AppImage was started from: $APPIMAGE when it names an absolute regular
// file (the running executable itself lies in the image's read-only mount), else nothing.
std::optional<fs::path> appimage_file(const Host& host) {
    auto v = host.env("APPIMAGE");
    if (!v || v->empty() || !fs::path(*v).is_absolute())
        return std::nullopt;
    struct stat st {};
    if (::stat(v->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return fs::path(*v);
}

} // namespace

util::Error apply_app_update(const Host& host, const fs::path& installer,
                             std::string_view expected_sha256, const AppUpdateSeams& seams) {
    struct stat st {};
    if (::stat(installer.c_str(), &st) != 0)
        return util::Error::msg(fmt::format("artifact not found at {}", installer.string()));
    const auto form = installer_form(installer.string());
    if (!form)
        return util::Error::msg(fmt::format("unsupported linux artifact: {}", installer.string()));
    auto check = [&](const fs::path& p) -> std::optional<util::Error> {
        auto got = file_sha256(p);
        if (!got)
            return got.error();
        if (*got != expected_sha256)
            return util::Error::msg(fmt::format(
                "{} does not match its verified sha256 (expected {}, got {}); nothing was run",
                installer.string(), expected_sha256, *got));
        return std::nullopt;
    };
    auto exe = seams.current_exe();
    if (!exe)
        return util::Error::msg("current_exe: " + exe.error().message());
    auto restart_after_install = [&](util::Result<void> installed) {
        if (!installed)
            return installed.error();
        return seams.restart(*exe).context("the update is installed; starting it failed");
    };

    // What is checked and installed is a copy in a private folder: the downloaded file lies in
    // a folder the user's other programs can write, and could be swapped after the check.
    PrivateFolder work;
    if (auto r = make_private_folder(host, work); !r)
        return r.error();
    const fs::path copy = work.dir / installer.filename();
    if (auto r = copy_regular(installer, copy, 0644); !r)
        return util::Error::msg(fmt::format("copy {} to a private folder: {}", installer.string(),
                                            r.error().message()));
    if (auto bad = check(copy))
        return *bad;

    if (*form == InstallerForm::deb)
        return restart_after_install(
            run_installer(host, "apt", {"apt", "install", "-y", copy.string()}));
    if (*form == InstallerForm::rpm)
        return restart_after_install(run_installer(host, "rpm", {"rpm", "-Uvh", copy.string()}));

    if (*form == InstallerForm::appimage) {
        // Inside an AppImage the running executable is in the image's read-only mount: the
        // file to replace is the image itself.
        const fs::path target = appimage_file(host).value_or(*exe);
        const fs::path staged = staged_executable(target);
        // The copy beside the target is what runs, so it is what is checked.
        if (auto r = copy_file_to(copy, staged); !r)
            return util::Error::msg("stage AppImage failed: " + r.error().message());
        if (auto bad = check(staged)) {
            ::unlink(staged.c_str());
            return *bad;
        }
        auto e = seams.replace_and_restart(target, staged);
        ::unlink(staged.c_str());
        return e.context("replacing the running AppImage failed");
    }

    // A tarball: only the app's own executable is taken out of the checked copy, unprivileged,
    // into the private folder.
    const auto name = exe->filename().string();
    if (name.empty())
        return util::Error::msg("current exe has no file name");
    const fs::path extracted = work.dir / "extracted";
    if (auto r = extract_app_executable(copy, name, extracted); !r)
        return r.error();
    // Installed system-wide: only that one file is put in place, as root, and waited for.
    const auto top = exe->begin();
    const bool system_wide =
        exe->is_absolute() && std::next(top) != exe->end() && *std::next(top) == "usr";
    if (system_wide)
        return restart_after_install(run_installer(
            host, "install", {"install", "-m", "0755", extracted.string(), exe->string()}));
    const fs::path staged = staged_executable(*exe);
    if (auto r = copy_file_to(extracted, staged); !r)
        return util::Error::msg("stage tarball binary failed: " + r.error().message());
    auto e = seams.replace_and_restart(*exe, staged);
    ::unlink(staged.c_str());
    return e.context("replacing the running executable failed");
}

} // namespace zuvo::app
