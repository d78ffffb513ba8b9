// Artifact folder and chunked artifact assembly.
#include "local/artifacts.hpp"

#include "local/local_file.hpp"

#include <zuvo/util/file_name.hpp>

#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/sha256.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zuvo::app {

namespace fs = std::filesystem;

namespace {

// Copies the text into a string at once, because the buffer strerror hands back may be overwritten
// by a later call.
std::string sys_text(int err) {
    return std::strerror(err);
}

// The escaped form of an outside name for an error text: control bytes as \xNN.
std::string shown(std::string_view name) {
    // The loop reads bytes as unsigned char: with a signed char, bytes from 0x80 up would be
    // negative and count as control bytes. So a line feed becomes "\x0a", while the bytes of a
    // UTF-8 letter pass through unchanged.
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Sole owner of a file descriptor, closed when it goes out of scope; a negative value means there
// is nothing to close. It cannot be copied, since two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor does not close it
    // as well.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A regular file opened without following a link at its last component.
util::Result<int> open_regular(const fs::path& p, int flags, std::string_view what) {
    // O_NONBLOCK keeps the open from waiting for the other end when the path is a named pipe. The
    // type is then checked on the open descriptor, not on the path, so the check covers the very
    // file that is read or written afterwards.
    int fd = ::open(p.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return util::Error::msg(fmt::format("{} {} failed: {}", what, p.string(), sys_text(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return util::Error::msg(
            fmt::format("{} {} failed: {}", what, p.string(), "not a regular file"));
    }
    return fd;
}

// Hashes the file in blocks of 64 KiB, so memory use does not grow with its size. A read
// interrupted by a signal is repeated; any other read error ends with an error rather than the
// digest of a part of the file.
util::Result<std::string> digest_of(const fs::path& p) {
    auto fd = open_regular(p, O_RDONLY, "read");
    if (!fd)
        return util::Error::msg(
            fmt::format("read assembled file failed: {}", fd.error().message()));
    Fd file(*fd);
    util::Sha256 sha;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return util::Error::msg(fmt::format("read assembled file failed: {}", sys_text(errno)));
        if (n == 0)
            break;
        sha.update(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    return sha.finish_hex();
}

// A fresh partial file for `name`, created exclusively: "<name>.partial", else the first free
// numbered form of it. The open descriptor and the path.
util::Result<std::pair<int, fs::path>> create_partial(const fs::path& dir, std::string_view name) {
    return util::create_unique(dir, std::string(name) + ".partial", 0666);
}

// How a chunk failed: whether the partial file must stay (a verified file whose rename failed).
struct ChunkFailure {
    util::Error error;
    bool keep_partial = false;
};

using ChunkResult = boost::system::result<std::optional<fs::path>, ChunkFailure>;

// Runs one chunk through all its steps: open or create the partial file, check position and size,
// write, and for the last chunk verify and rename. It leaves clean-up to write_artifact_chunk,
// which reads download.partial and keep_partial to decide what to remove, so download.partial must
// name the partial file at every failing return after its creation.
ChunkResult store_chunk(const fs::path& dir, ArtifactDownload& download, const ArtifactChunk& c) {
    // Failures built here leave keep_partial false, which lets the caller delete the partial file.
    auto failed = [](util::Error e) { return ChunkFailure{std::move(e)}; };
    std::optional<Fd> file;
    if (c.offset == 0) {
        // A restart: the old partial file is ours and goes.
        if (download.partial)
            ::unlink(download.partial->c_str());
        // Cleared before the new file is created: if that fails, download.partial must not name
        // the file just removed.
        download.partial.reset();
        auto created = create_partial(dir, c.filename);
        if (!created)
            return failed(created.error());
        file.emplace(created->first);
        download.partial = created->second;
    } else {
        if (!download.partial)
            return failed(util::Error::msg(
                fmt::format("chunk at offset {} comes before the first chunk", c.offset)));
        auto fd = open_regular(*download.partial, O_WRONLY, "open");
        if (!fd)
            return failed(fd.error());
        file.emplace(*fd);
    }
    const fs::path partial = *download.partial;
    struct stat st {};
    if (::fstat(file->get(), &st) != 0)
        return failed(util::Error::msg(fmt::format("seek failed: {}", sys_text(errno))));
    // The size of the file on disk is the record of progress, so no separate counter has to be
    // kept in step. After a first chunk of 65536 bytes the next one must have offset 65536; a gap,
    // a repeat or an overlap is refused.
    const auto written = static_cast<std::uint64_t>(st.st_size);
    if (c.offset != written)
        return failed(util::Error::msg(fmt::format(
            "chunk at offset {} does not follow the {} bytes written so far", c.offset, written)));
    if (c.total_size > util::remote_update::size_ceiling)
        return failed(
            util::Error::msg(fmt::format("artifact size {} exceeds the ceiling of {} bytes",
                                         c.total_size, util::remote_update::size_ceiling)));
    // Written as a subtraction because offset plus length could wrap around in 64 bits. The first
    // test makes the subtraction valid. With a total of 100 and 30 bytes of data, offset 70 is the
    // highest accepted.
    if (c.data.size() > c.total_size || c.offset > c.total_size - c.data.size())
        return failed(
            util::Error::msg(fmt::format("chunk at offset {} of {} bytes exceeds the size {}",
                                         c.offset, c.data.size(), c.total_size)));
    std::size_t done = 0;
    // pwrite may store fewer bytes than asked, so the loop goes on from where it stopped, at the
    // chunk's offset plus what is done.
    while (done < c.data.size()) {
        ssize_t n = ::pwrite(file->get(), c.data.data() + done, c.data.size() - done,
                             static_cast<off_t>(c.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(util::Error::msg(fmt::format("write chunk failed: {}", sys_text(errno))));
        done += static_cast<std::size_t>(n);
    }
    // Closed by hand rather than by the destructor, because close can report a write error that
    // would otherwise be lost. The descriptor is released first so that it is not closed a second
    // time.
    if (::close(file->release()) != 0)
        return failed(util::Error::msg(fmt::format("write chunk failed: {}", sys_text(errno))));
    if (!c.last)
        return std::optional<fs::path>{};
    // The offset was found equal to the file's size above, so this sum is the size of the whole
    // file now; the range check has already ruled out an overflow.
    if (c.offset + c.data.size() != c.total_size)
        return failed(util::Error::msg(fmt::format("assembled file has {} bytes, expected {}",
                                                   c.offset + c.data.size(), c.total_size)));
    // The digest is taken from the file read back from disk, so it covers what was really stored
    // across all chunks, not just what arrived in this one.
    auto got = digest_of(partial);
    if (!got)
        return failed(got.error());
    if (*got != c.sha256)
        return failed(
            util::Error::msg(fmt::format("sha256 mismatch (expected {}, got {})", c.sha256, *got)));
    // The verified file takes the first free name: a file already there is never replaced.
    const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto named = folder.get() < 0 ? util::Result<std::string>(util::Error::from_errno(errno))
                                  : rename_unique(folder.get(), partial.filename().string(),
                                                  std::string(c.filename));
    // The content has already passed its digest check here, so keep_partial is set and the caller
    // leaves both the file and download.partial as they are.
    if (!named)
        return ChunkFailure{util::Error::msg(fmt::format("rename to final path failed: {}",
                                                         named.error().message())),
                            true};
    // The partial name no longer exists after the rename, so it is forgotten and no later restart
    // tries to unlink it.
    download.partial.reset();
    return std::optional<fs::path>{dir / *named};
}

} // namespace

std::optional<fs::path> xdg_download_dir(const Host& host, const fs::path& home) {
    fs::path config = home / ".config";
    if (auto x = host.env("XDG_CONFIG_HOME"); x && !x->empty() && fs::path(*x).is_absolute())
        config = *x;
    // A missing or unreadable file needs no check of its own: getline fails at once and the
    // function returns nothing.
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    while (std::getline(in, line)) {
        // The length test rejects a line that is only the key, whose final quote is the opening
        // one. For XDG_DOWNLOAD_DIR="$HOME/Data" the value cut out is $HOME/Data, which becomes
        // Data under `home`. A value in neither accepted form is passed over and the search goes
        // on.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string v = line.substr(key.size(), line.size() - key.size() - 1);
        if (v.starts_with("$HOME/"))
            return home / v.substr(6);
        if (v.starts_with('/'))
            return fs::path(v);
    }
    return std::nullopt;
}

util::Result<fs::path> resolve_download_dir(const Host& host) {
    auto home = host.home();
    if (!home)
        return util::Error::msg("resolve download dir: no home directory");
    if (auto d = xdg_download_dir(host, *home))
        return *d;
    return *home / "Downloads";
}

util::Result<fs::path> resolve_artifact_dir(const Host& host) {
    auto dir = resolve_download_dir(host);
    if (!dir)
        return dir;
    // The home folder can be dereferenced unchecked, because resolve_download_dir has already
    // failed when there is none.
    const fs::path home = *host.home();
    std::error_code ec;
    // Only the plain ~/Downloads has to exist already. A folder configured elsewhere is returned
    // even when missing, and write_artifact_chunk creates it.
    if (*dir != home / "Downloads" || fs::is_directory(*dir, ec))
        return dir;
    if (auto x = host.env("XDG_CACHE_HOME"); x && fs::path(*x).is_absolute())
        return fs::path(*x) / "zuvo";
    return home / ".cache" / "zuvo";
}

// The backslash is refused along with the slash, although it is an ordinary character in a Linux
// file name. Error texts show the name through shown(), so control bytes in it cannot reach a
// terminal or log raw.
util::Result<void> check_artifact_filename(std::string_view name) {
    if (name.empty())
        return util::Error::msg("artifact has empty filename");
    if (name.find_first_of("/\\") != std::string_view::npos)
        return util::Error::msg(
            fmt::format("rejecting artifact filename with path separator: {}", shown(name)));
    bool control = false;
    for (unsigned char ch : name)
        control = control || ch < 0x20 || ch == 0x7f;
    if (name == "." || name == ".." || control)
        return util::Error::msg(fmt::format("rejecting unsafe artifact filename: {}", shown(name)));
    return {};
}

std::string origin_host(std::string_view url) {
    const std::string rest = util::remote_update::source_host(url);
    // A host is ASCII: any other byte is shown percent-encoded, so the text stays readable.
    std::string out;
    // A space is encoded too, since only bytes above 0x20 pass: byte 0xC3 becomes "%C3" and a
    // space "%20".
    for (const unsigned char c : rest) {
        if (c > 0x20 && c < 0x7f)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

util::Result<std::string> file_sha256(const fs::path& path) {
    return digest_of(path);
}

// A file that cannot be read counts as a mismatch. The comparison is exact text, so `expected`
// must be in lower-case hex.
std::optional<std::string> verified_path(const fs::path& path, std::string_view expected) {
    auto got = digest_of(path);
    if (!got || *got != expected)
        return std::nullopt;
    return path.string();
}

namespace {

// The line break between the parts keeps pairs such as "a" with "bc" and "ab" with "c" from
// sharing a key.
std::string partial_key(std::string_view name, std::string_view sha256) {
    return std::string(name) + '\n' + std::string(sha256);
}

} // namespace

// Entries are keyed by the normalised path, so "/d/./a" and "/d/a" are one entry; links are not
// resolved. Adding a path again replaces all its facts, including a signed mark set earlier.
void VerifiedArtifacts::add(const fs::path& path, std::string sha256, std::string name,
                            std::string source, bool signed_release) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(
        path.lexically_normal().string(),
        Entry{std::move(name), Facts{std::move(sha256), std::move(source), signed_release}});
}

void VerifiedArtifacts::mark_signed(const fs::path& path, std::string_view sha256) {
    std::lock_guard lock(mutex_);
    // The digest must match because the path may have been recorded anew with other content since
    // the signature was checked; that entry must not inherit the mark.
    auto it = entries_.find(path.lexically_normal().string());
    if (it != entries_.end() && it->second.facts.sha256 == sha256)
        it->second.facts.signed_release = true;
}

std::optional<VerifiedArtifacts::Facts> VerifiedArtifacts::facts_of(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path.lexically_normal().string());
    if (it == entries_.end())
        return std::nullopt;
    return it->second.facts;
}

// Takes no lock itself: facts_of does, and std::mutex must not be locked twice by one thread.
std::optional<std::string> VerifiedArtifacts::sha256_of(const fs::path& path) const {
    auto f = facts_of(path);
    if (!f)
        return std::nullopt;
    return f->sha256;
}

std::optional<fs::path> VerifiedArtifacts::staged(std::string_view name,
                                                  std::string_view sha256) const {
    // Matches are copied under the lock and hashed after it is released, so reading a large file
    // does not hold up other users of the record. An empty name matches nothing, because artifacts
    // added without a name are stored with an empty one.
    std::vector<fs::path> candidates;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, e] : entries_)
            if (!name.empty() && e.name == name && e.facts.sha256 == sha256)
                candidates.emplace_back(path);
    }
    for (const auto& p : candidates)
        if (verified_path(p, sha256))
            return p;
    return std::nullopt;
}

void VerifiedArtifacts::keep_partial(std::string_view name, std::string_view sha256, fs::path p) {
    std::lock_guard lock(mutex_);
    partials_.insert_or_assign(partial_key(name, sha256), std::move(p));
}

std::optional<fs::path> VerifiedArtifacts::partial(std::string_view name,
                                                   std::string_view sha256) const {
    std::lock_guard lock(mutex_);
    auto it = partials_.find(partial_key(name, sha256));
    if (it == partials_.end())
        return std::nullopt;
    return it->second;
}

// Forgets the record only; the file itself is not touched.
void VerifiedArtifacts::drop_partial(std::string_view name, std::string_view sha256) {
    std::lock_guard lock(mutex_);
    if (auto it = partials_.find(partial_key(name, sha256)); it != partials_.end())
        partials_.erase(it);
}

void ArtifactDownloads::expect(std::string kind) {
    std::lock_guard lock(mutex_);
    downloads_.insert_or_assign(std::move(kind), ArtifactDownload{});
}

std::optional<ArtifactDownload> ArtifactDownloads::find(std::string_view kind) const {
    std::lock_guard lock(mutex_);
    auto it = downloads_.find(kind);
    if (it == downloads_.end())
        return std::nullopt;
    return it->second;
}

// Takes back the copy that find() gave out. A kind that was finished in the meantime is not added
// again, so a late chunk cannot revive a download that is over.
void ArtifactDownloads::update(std::string_view kind, ArtifactDownload download) {
    std::lock_guard lock(mutex_);
    if (auto it = downloads_.find(kind); it != downloads_.end())
        it->second = std::move(download);
}

void ArtifactDownloads::finish(std::string_view kind) {
    std::lock_guard lock(mutex_);
    if (auto it = downloads_.find(kind); it != downloads_.end())
        downloads_.erase(it);
}

util::Result<std::optional<fs::path>>
write_artifact_chunk(const fs::path& dir, ArtifactDownload& download, const ArtifactChunk& chunk) {
    // The name is checked before anything touches the disk, since store_chunk builds paths in
    // `dir` from it.
    if (auto ok = check_artifact_filename(chunk.filename); !ok)
        return ok.error();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return util::Error::msg(
            fmt::format("create dir {} failed: {}", dir.string(), ec.message()));
    auto r = store_chunk(dir, download, chunk);
    if (r)
        return *r;
    // Only a partial file this download created goes, and never a verified one.
    if (download.partial && !r.error().keep_partial) {
        ::unlink(download.partial->c_str());
        download.partial.reset();
    }
    return std::move(r.error().error);
}

} // namespace zuvo::app
