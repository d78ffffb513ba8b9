/*
 * Carries out the page's file commands. Most become one message to the daemon and are answered
 * once it is queued; downloads are pulled chunk by chunk into a local file; uploads and local
 * writes hold their whole payload in memory. Commands that take a node or project id parse it
 * first, so a malformed one is refused before a connection is looked up or the disk is touched.
 * Local files are written through `WholeFile` in a fixed order: create, write, flush, then rename.
 * Bulk reads, writes and flushes go through `run_blocking`, on data that the suspended coroutine
 * keeps alive.
 */
#include "commands/file_commands.hpp"

#include "commands/connection_commands.hpp"
#include "commands/payload.hpp"
#include "local/artifacts.hpp"
#include "local/local_file.hpp"
#include "state/state.hpp"

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/async.hpp>
#include <zuvo/util/oneshot.hpp>

#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app::commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace req = protocol::request;

namespace {

CommandReply refuse(std::string text) {
    return CommandReply::failure(std::move(text));
}
CommandReply null_reply() {
    return CommandReply::success(nullptr);
}

std::string system_text(int err) {
    return util::Error::from_errno(err).message();
}

// A project id: the parser's description alone when it is not one.
util::Result<protocol::Uuid> parse_project_uuid(std::string_view text) {
    auto r = protocol::parse_uuid(text);
    if (!r)
        return util::Error::msg(r.error().message);
    return *r;
}

util::Result<protocol::Bytes> decode_payload(std::string_view text) {
    auto data = protocol::base64::decode(text);
    if (!data)
        return util::Error::msg("invalid base64 payload: " + data.error().message);
    return std::move(*data);
}

std::string too_large(std::uint64_t size) {
    return fmt::format("file too large ({} bytes; max {})", size, max_upload_bytes);
}

// An upload's payload: refused by its computed length before decoding, then decoded.
util::Result<protocol::Bytes> upload_payload(std::string_view text) {
    // A payload of exactly `max_upload_bytes` passes and one byte more is refused, the same
    // boundary that `read_upload` applies to local files.
    if (const auto size = base64_decoded_length(text); size > max_upload_bytes)
        return util::Error::msg(too_large(size));
    return decode_payload(text);
}

// Serialises `m` and queues it on the normal queue of `conn`.
asio::awaitable<util::Result<void>> queue_file_request(LiveConnection& conn,
                                                       const protocol::ClientMessage& m) {
    // `m` is only a reference, so the caller has to await this coroutine in the same expression
    // that makes a temporary message. `request_chunk` does so: its message lasts until the
    // co_await is over.
    auto text = protocol::serialize(m);
    if (!text)
        co_return util::Error::msg(text.error().message);
    auto sent = co_await conn.send_text(std::move(*text));
    if (!sent)
        co_return util::Error::msg(sent.error().message());
    co_return sent;
}

// The one request of a command that answers as soon as it is queued.
FileTask send_file_request(CommandContext ctx, protocol::ClientMessage m) {
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return refuse(conn.error().message());
    auto sent = co_await queue_file_request(**conn, m);
    if (!sent)
        co_return refuse(sent.error().message());
    // Null tells the page that the message was queued, not that the daemon carried it out. A later
    // failure on the daemon's side cannot show in this reply.
    co_return null_reply();
}

// A command refused before anything is sent.
FileTask refused(std::string text) {
    co_return refuse(std::move(text));
}

// A node request built from the parsed node id; the node-id fault ends it first. Not
// coroutines, these two and the commands that use them: `build` (a lambda of the command) runs
// before they return, so no coroutine frame holds it.
template <class Build>
FileTask node_request(CommandContext ctx, const OptText& node_id, Build build) {
    // An absent or empty node id is no fault: it parses to an empty optional, which `build`
    // receives and puts into the request as it is.
    auto node = parse_node_id(node_id);
    if (!node)
        return refused(node.error().message());
    // The message is complete before the coroutine is created, and both arguments are taken by
    // value, so the returned task refers to nothing that lives in this call.
    return send_file_request(std::move(ctx), build(*node));
}

template <class Build>
FileTask project_request(CommandContext ctx, const std::string& project_id, Build build) {
    auto project = parse_project_uuid(project_id);
    if (!project)
        return refused(project.error().message());
    return send_file_request(std::move(ctx), build(*project));
}

// ---------------------------------------------------------------------------------------------
// Files written whole: a fresh temporary file beside the target, opened without following
// links, renamed over the target only once everything is written and flushed. Until then the
// target, if there is one, keeps its old content; an unfinished file removes its temporary.

std::string temp_tag() {
    // One generator per thread, seeded at its first use, so threads need no lock. The tag has a
    // fixed width of 16 hex digits: 255 gives 00000000000000ff. It only makes a clash unlikely;
    // the exclusive open in `create` is what rules one out.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{:016x}", rng());
}

// Owns a folder descriptor, a file descriptor and the name of the temporary. A non-empty `temp_`
// means that the temporary still exists and the destructor has to remove it; a successful rename
// clears it. Names are resolved relative to `dir_`, so the temporary and the target stay in the
// same folder even if that folder's path is renamed in the meantime.
class WholeFile {
public:
    WholeFile() = default;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    // The member initialisers run before the swap, so `o` is left with -1 descriptors and empty
    // names, and its destructor has nothing to close or delete.
    WholeFile(WholeFile&& o) noexcept { *this = std::move(o); }
    WholeFile& operator=(WholeFile&& o) noexcept {
        // Swapping hands this object's former descriptors and temporary to `o`, whose destructor
        // releases them. Nothing is closed twice, and moving an object onto itself changes
        // nothing.
        std::swap(dir_, o.dir_);
        std::swap(fd_, o.fd_);
        std::swap(temp_, o.temp_);
        std::swap(name_, o.name_);
        return *this;
    }
    ~WholeFile() {
        if (fd_ >= 0)
            ::close(fd_);
        // The folder is closed last because `unlinkat` needs its descriptor to find the temporary.
        if (dir_ >= 0) {
            if (!temp_.empty())
                ::unlinkat(dir_, temp_.c_str(), 0);
            ::close(dir_);
        }
    }

    // Opens a temporary file for `name` inside `folder`; `mode` before the file-creation mask.
    // The system error number on failure.
    static util::Result<WholeFile> create(const fs::path& folder, const std::string& name,
                                          mode_t mode) {
        // `f` owns what has been opened so far, so each failing return below releases it. The
        // error is built from errno before `f` is destroyed, so the closing calls cannot change
        // the number that is reported.
        WholeFile f;
        f.name_ = name;
        // These names stand for a folder, not for a file in it. A target given as "/home/u/" ends
        // up here, because its last component is empty.
        if (name.empty() || name == "." || name == "..")
            return util::Error::from_errno(EISDIR);
        // A bare name such as "a.txt" has no parent part, and its folder is then the current one.
        f.dir_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (f.dir_ < 0)
            return util::Error::from_errno(errno);
        // The temporary name stays within the length a folder entry may have.
        const std::string stem = name.size() > 180 ? name.substr(0, 180) : name;
        // O_EXCL makes the open fail if anything already has this name, a link included. Only that
        // clash is worth another tag; other errors end the attempt at once, and 16 clashes in a
        // row are reported as EEXIST.
        for (int attempt = 0; attempt < 16; ++attempt) {
            // The longest name is 1 + 180 + 6 + 16 + 5 = 208 bytes, below the 255 that Linux file
            // systems commonly allow.
            std::string temp = "." + stem + ".zuvo-" + temp_tag() + ".part";
            const int fd = ::openat(f.dir_, temp.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) {
                f.fd_ = fd;
                f.temp_ = std::move(temp);
                return f;
            }
            if (errno != EEXIST)
                return util::Error::from_errno(errno);
        }
        return util::Error::from_errno(EEXIST);
    }

    util::Result<void> write(std::span<const std::uint8_t> bytes) {
        // `write` may take fewer bytes than offered, so the loop goes on from `done`. If 6 of 10
        // bytes are taken, the next call offers the last 4 from offset 6. An empty span succeeds
        // without a system call.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return util::Error::from_errno(errno);
            }
            // Without this a write that makes no progress would repeat for ever.
            if (n == 0)
                return util::Error::from_errno(EIO);
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    util::Result<void> flush() {
        // Has to succeed before either rename; otherwise the target's name could come to stand for
        // a file whose content had not reached the disk.
        if (::fdatasync(fd_) != 0)
            return util::Error::from_errno(errno);
        return {};
    }

    // Renames the finished file over the target (keeping the mode of a file it replaces). The
    // target's final name.
    util::Result<std::string> replace() {
        // The mode is set on the temporary before the rename, so the file never appears under its
        // final name with the wrong one. The mask drops the file-type bits: 0100640 becomes 0640.
        // A link at the target is not followed: it does not count as a regular file, its mode is
        // not copied, and the rename replaces the link itself.
        struct stat old {};
        if (::fstatat(dir_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
            ::fchmod(fd_, old.st_mode & 07777);
        if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0)
            return util::Error::from_errno(errno);
        // The temporary name no longer exists, and the destructor must not try to unlink it.
        temp_.clear();
        return name_;
    }

    // Renames the finished file to the target's name, or to the first free numbered name
    // beside it: nothing is replaced.
    util::Result<std::string> place_beside() {
        // On failure `temp_` keeps its value, so the destructor still removes the unplaced file.
        // On success the result is the name actually taken, which may differ from `name_`.
        auto placed = rename_unique(dir_, temp_, name_);
        if (placed)
            temp_.clear();
        return placed;
    }

private:
    // -1 stands for "not open" in both descriptors, since 0 is a valid one.
    int dir_ = -1;
    int fd_ = -1;
    std::string temp_;
    std::string name_;
};

// Writes `data` whole as `name` in `folder` (mode before the mask), replacing an older file.
util::Result<void> write_whole(const fs::path& folder, const std::string& name,
                               std::span<const std::uint8_t> data, mode_t mode) {
    // Every failing return below destroys `file` and with it the temporary, so the caller has
    // nothing to tidy up.
    auto file = WholeFile::create(folder, name, mode);
    if (!file)
        return file.error();
    if (auto w = file->write(data); !w)
        return w.error();
    if (auto f = file->flush(); !f)
        return f.error();
    auto placed = file->replace();
    if (!placed)
        return placed.error();
    return {};
}

// Whether the user handed `path` to the page for `use` (a dialog pick or a drop, lately).
bool handed(const CommandContext& ctx, const std::string& path, HandedPaths::Use use) {
    return ctx.state->handed_paths.allows(path, use);
}

// The folder and the final name of a local path as given.
std::pair<fs::path, std::string> split_local(const std::string& path) {
    // "/home/u/a.txt" splits into "/home/u" and "a.txt", and "a.txt" into an empty folder and
    // "a.txt". A path that ends in a slash gives an empty name, which `WholeFile::create` refuses.
    const fs::path p(path);
    return {p.parent_path(), p.filename().string()};
}

// ---------------------------------------------------------------------------------------------
// Downloads

using ChunkRequest =
    std::function<protocol::ClientMessage(std::string request_id, std::uint64_t offset)>;

// One chunk request and its answer, matched by a fresh request id.
asio::awaitable<util::Result<FsChunkReply>>
request_chunk(AppState& state, LiveConnection& conn, const ChunkRequest& build,
              std::uint64_t offset, std::chrono::steady_clock::duration limit) {
    // With an id of its own for each chunk, an answer that arrives after its request timed out
    // cannot be taken for the answer to a later one.
    const std::string request_id = protocol::new_uuid_v4().to_string();
    auto [tx, rx] =
        util::make_oneshot<util::Result<FsChunkReply>>(co_await asio::this_coro::executor);
    // Registered before the request leaves, so the answer always finds its waiter.
    state.pending_fs_chunks.insert(request_id, std::move(tx));
    auto sent = co_await queue_file_request(conn, build(request_id, offset));
    if (!sent) {
        // The request never left, so no answer will come for this waiter and it would stay in the
        // map.
        state.pending_fs_chunks.erase(request_id);
        co_return sent.error();
    }
    // The result has three layers. An empty outer value means that the deadline passed, an empty
    // inner one that the sending end went away without an answer, and the innermost result is the
    // chunk or an error, which is returned as it is. The limit covers the wait for the answer, not
    // the sending before it.
    auto reply = co_await util::with_deadline(rx.receive(), limit);
    if (!reply) {
        state.pending_fs_chunks.erase(request_id);
        co_return util::Error::msg("timed out waiting for file chunk");
    }
    if (!*reply) {
        state.pending_fs_chunks.erase(request_id);
        co_return util::Error::msg("internal error: reply channel closed");
    }
    co_return std::move(**reply);
}

// Fills `file` chunk by chunk, one request outstanding at a time; each chunk is written and
// released before the next is asked for, so memory stays near one chunk.
asio::awaitable<util::Result<void>> stream_to_file(const CommandContext& ctx, LiveConnection& conn,
                                                   WholeFile& file, const std::string& src_path,
                                                   const ChunkRequest& build) {
    // The limit applies to each chunk separately, so a long download may take any total time as
    // long as single answers keep coming.
    const auto limit = options_of(ctx).waits.fs_chunk;
    // Serves both as the count of bytes already written and as the offset of the next request. It
    // grows only after a successful write, which keeps the two equal.
    std::uint64_t received = 0;
    std::optional<std::uint64_t> ceiling;
    while (true) {
        auto chunk = co_await request_chunk(*ctx.state, conn, build, received, limit);
        if (!chunk)
            co_return chunk.error();
        FsChunkReply reply = std::move(*chunk);
        // A file may grow while it is read (a log being written), so the end is still the
        // end-of-file flag; but a daemon may stream without end, so the first declared total
        // and one chunk more, never past a fixed limit, is all the disk is given.
        if (!ceiling)
            ceiling = download_ceiling(reply.total_size);
        // `received` never exceeds the ceiling, so the subtraction cannot wrap, whereas adding the
        // chunk size to `received` could. With a ceiling of 1000 and 900 bytes received, a chunk
        // of 100 is accepted and one of 101 ends the download before any of it is written.
        if (reply.data.size() > *ceiling - received)
            co_return util::Error::msg(fmt::format(
                "download stopped: the file grew past {} bytes (its size was given as {} bytes)",
                *ceiling, reply.total_size));
        // A view into `reply`, which outlives the blocking write because the coroutine stays
        // suspended in this iteration until the write is done. No second write to `file` can
        // overlap it.
        const std::span<const std::uint8_t> bytes(reply.data);
        auto written = co_await util::run_blocking(
            [&file, bytes](const std::atomic<bool>&) { return file.write(bytes); });
        if (!written)
            co_return util::Error::msg("failed to write download: " + written.error().message());
        received += reply.data.size();
        // Sent for the last chunk too. The total is the one given with this chunk, so it can
        // change between events when the source file grows.
        if (ctx.events)
            ctx.events->emit("zuvo:fs-download-progress",
                             boost::json::object{{"path", src_path},
                                                 {"received", received},
                                                 {"total", reply.total_size}});
        // Looked at only after the write, so data that comes along with the flag is kept. An empty
        // file is one empty chunk with the flag set, and succeeds.
        if (reply.eof) {
            auto flushed = co_await util::run_blocking(
                [&file](const std::atomic<bool>&) { return file.flush(); });
            if (!flushed)
                co_return util::Error::msg("failed to flush download: " +
                                           flushed.error().message());
            co_return util::Result<void>{};
        }
        // `received` has not moved, so the next request would ask for the same offset again,
        // possibly without end.
        if (reply.data.empty())
            co_return util::Error::msg("download stalled: empty chunk before end of file");
    }
}

// A download to `dest_path`: the old file there stays until the last chunk is in.
FileTask download_to_path(CommandContext ctx, const std::string& src_path,
                          const std::string& dest_path, const ChunkRequest& build) {
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return refuse(conn.error().message());
    // The page can put any text into `dest_path`, so the path has to be one handed over for
    // writing. The check stands before `create`, and a refusal leaves no temporary behind.
    if (!handed(ctx, dest_path, HandedPaths::Use::write))
        co_return refuse(HandedPaths::refusal(dest_path));
    auto [folder, name] = split_local(dest_path);
    // The mode counts for a new file only: a mask of 022 makes it 0644. When an older file is
    // replaced, `replace` carries that file's mode over.
    auto file = WholeFile::create(folder, name, 0666);
    if (!file)
        co_return refuse(fmt::format("failed to create {}: {}", dest_path, file.error().message()));
    // Leaving here destroys `file`, which deletes the partial download.
    if (auto r = co_await stream_to_file(ctx, **conn, *file, src_path, build); !r)
        co_return refuse(r.error().message());
    auto placed = file->replace();
    if (!placed)
        co_return refuse(
            fmt::format("failed to create {}: {}", dest_path, placed.error().message()));
    co_return null_reply();
}

// A download into the download folder under the suggested name's last component; a file of
// that name already there is kept and the download takes the next free numbered name.
FileTask download_to_downloads(CommandContext ctx, const std::string& src_path,
                               const std::string& filename, const ChunkRequest& build) {
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return refuse(conn.error().message());
    // No handed-path check is needed on this route, because the page chooses only one name inside
    // the download folder. "a/b.txt" is saved as "b.txt", while ".." gives no usable name and
    // becomes "download".
    const std::string name = safe_file_name(filename).value_or("download");
    auto folder = resolve_download_dir(*ctx.host);
    if (!folder)
        co_return refuse(folder.error().message());
    // The folder may not exist yet, and `WholeFile::create` opens it without making it.
    if (auto made = create_dirs(*folder, 0777); !made)
        co_return refuse("failed to create downloads dir: " + made.error().message());
    auto file = WholeFile::create(*folder, name, 0666);
    if (!file)
        co_return refuse(fmt::format("failed to create {}: {}", (*folder / name).string(),
                                     file.error().message()));
    if (auto r = co_await stream_to_file(ctx, **conn, *file, src_path, build); !r)
        co_return refuse(r.error().message());
    // The free name is picked now and not at the start, so a file that appeared while the download
    // ran is kept as well. The reply has to be built from `placed`, since `name` may belong to
    // that other file.
    auto placed = file->place_beside();
    if (!placed)
        co_return refuse(fmt::format("failed to create {}: {}", (*folder / name).string(),
                                     placed.error().message()));
    co_return CommandReply::success(boost::json::string((*folder / *placed).string()));
}

ChunkRequest node_chunks(std::string src_path, std::optional<protocol::Uuid> node) {
    // The closure owns its copy of the path and copies it again into each message, because it is
    // called once per chunk. Only the request id, new each time, is moved.
    return [src_path = std::move(src_path), node](std::string id, std::uint64_t offset) {
        return protocol::ClientMessage{
            req::FsReadChunk{std::move(id), src_path, offset, download_chunk_bytes, node}};
    };
}

ChunkRequest project_chunks(std::string src_path, protocol::Uuid project) {
    // Differs from `node_chunks` in the message alone: the path is read within a project, and
    // there is no node to name.
    return [src_path = std::move(src_path), project](std::string id, std::uint64_t offset) {
        return protocol::ClientMessage{req::ReadProjectFileChunk{std::move(id), project, src_path,
                                                                 offset, download_chunk_bytes}};
    };
}

// ---------------------------------------------------------------------------------------------
// Uploads

FileTask send_upload(const CommandContext& ctx, protocol::Uuid project, std::string path,
                     protocol::Bytes data, std::string request_id) {
    protocol::ClientMessage m =
        req::UploadProjectFile{project, std::move(path), std::move(data), std::move(request_id)};
    co_return co_await send_file_request(ctx, std::move(m));
}

// Reads a local file for upload: its reported size first, then at most one byte past the
// limit, so a file that grew meanwhile is refused without being read whole.
util::Result<protocol::Bytes> read_upload(const std::string& path) {
    // Takes the error number as an argument so that a caller can save it before closing the
    // descriptor.
    auto cannot_read = [&](int err) {
        return util::Error::msg(fmt::format("cannot read {}: {}", path, system_text(err)));
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return cannot_read(errno);
    // Refuses a large file before it is opened and before the buffer below is allocated.
    if (static_cast<std::uint64_t>(st.st_size) > max_upload_bytes)
        return util::Error::msg(too_large(static_cast<std::uint64_t>(st.st_size)));
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, which
    // would hold up a thread of the blocking pool.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return cannot_read(errno);
    // The extra byte is a probe: a full buffer means that the file is over the limit, while
    // exactly `max_upload_bytes` read means that it fits. The buffer has this size however small
    // the file is.
    protocol::Bytes data(static_cast<std::size_t>(max_upload_bytes) + 1);
    std::size_t got = 0;
    // A short read does not mean the end of the file; only a read of 0 does. The loop also stops
    // once the probe byte is filled.
    while (got < data.size()) {
        const auto n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // `close` may set errno itself, so the number is saved first.
            const int err = errno;
            ::close(fd);
            return cannot_read(err);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // `got` can only be the limit plus one here, so the message gives that number and not the real
    // size of the file.
    if (got > max_upload_bytes)
        return util::Error::msg(too_large(got));
    data.resize(got);
    return data;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared parts

util::Result<std::optional<protocol::Uuid>> parse_node_id(const OptText& text) {
    // Tells "no node" from "bad node": absent or empty text succeeds with an empty optional, other
    // text must parse. Callers therefore test the result first and then pass on the optional
    // inside it.
    if (!text || text->empty())
        return std::optional<protocol::Uuid>{};
    auto r = protocol::parse_uuid(*text);
    if (!r)
        return util::Error::msg("invalid node_id: " + r.error().message);
    return std::optional<protocol::Uuid>{*r};
}

std::optional<std::string> safe_file_name(std::string_view name) {
    while (true) {
        // Trailing slashes are dropped so that "docs/" gives "docs". A lone "/" is kept, finds an
        // empty last component below and gives no name.
        while (name.size() > 1 && name.ends_with('/'))
            name.remove_suffix(1);
        const auto slash = name.rfind('/');
        std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
        // A final "." stands for the folder before it, so the search goes on there: "a/b/./"
        // becomes "a/b/.", then "a/b", and gives "b". Each pass shortens `name`, so the loop ends.
        // A final ".." is not resolved: "a/.." gives no name.
        if (last == "." && slash != std::string_view::npos) {
            name = name.substr(0, slash);
            continue;
        }
        if (last.empty() || last == "." || last == "..")
            return std::nullopt;
        std::string out;
        for (const char c : last) {
            // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would count
            // as below 0x20. Converted first, they pass unchanged, while control characters are
            // replaced: a newline between "a" and "b" gives "a_b".
            const auto u = static_cast<unsigned char>(c);
            out += (u < 0x20 || u == 0x7f) ? '_' : c;
        }
        return out;
    }
}

util::Result<fs::path> clipboard_staging_dir(const Host& host) {
    fs::path dir;
    const auto runtime = host.env("XDG_RUNTIME_DIR");
    // A relative value is passed over like an empty one, since it would make the folder depend on
    // the current directory.
    if (runtime && !runtime->empty() && fs::path(*runtime).is_absolute()) {
        dir = fs::path(*runtime) / "zuvo-clipboard";
    } else {
        const auto tmp = host.env("TMPDIR");
        const fs::path base = tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
        // The temporary folder may be shared between users, so the name carries the user id: user
        // 1000 gets "/tmp/zuvo-clipboard-1000" when TMPDIR is not set.
        dir = base / fmt::format("zuvo-clipboard-{}", ::geteuid());
    }
    if (auto parent = create_dirs(dir.parent_path(), 0700); !parent)
        return parent.error();
    // An entry that already exists is accepted for now, because the folder is used again from one
    // call to the next. Whether it is fit for use is decided by the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return util::Error::from_errno(errno);
    struct stat st {};
    // `lstat` looks at the entry itself, so a link to a folder fails the folder test below instead
    // of being followed.
    if (::lstat(dir.c_str(), &st) != 0)
        return util::Error::from_errno(errno);
    // The mask 077 picks out the rights of group and others: 0700 leaves 0 and passes, 0750 leaves
    // 050 and is refused. The mode is not corrected here, only checked.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return util::Error::msg(
            fmt::format("{} is not a private folder of this user", dir.string()));
    return dir;
}

// ---------------------------------------------------------------------------------------------
// Any path of a node

FileTask fs_list_cmd(CommandContext ctx, OptText path, OptText node_id) {
    // An absent path is forwarded as absent; no default folder is filled in here.
    return node_request(std::move(ctx), node_id, [&](auto node) {
        return req::FsList{std::move(path), node};
    });
}

FileTask fs_read_text_cmd(CommandContext ctx, std::string path, OptText node_id) {
    return node_request(std::move(ctx), node_id, [&](auto node) {
        return req::FsReadText{std::move(path), node};
    });
}

FileTask fs_read_binary_cmd(CommandContext ctx, std::string path, OptText node_id) {
    return node_request(std::move(ctx), node_id, [&](auto node) {
        return req::FsReadBinary{std::move(path), node};
    });
}

FileTask fs_write_text_cmd(CommandContext ctx, std::string path, std::string content,
                           OptText base_sha256, OptText node_id) {
    // `base_sha256` is passed on unchanged, present or not. No hash is computed or compared on
    // this side.
    return node_request(std::move(ctx), node_id, [&](auto node) {
        return req::FsWriteText{std::move(path), std::move(content), std::move(base_sha256), node};
    });
}

FileTask fs_create_file_cmd(CommandContext ctx, std::string path, std::string request_id,
                            OptText node_id) {
    // The page supplies `request_id` and this command only forwards it. Unlike the chunk requests
    // of a download, it registers no waiter for the answer.
    return node_request(std::move(ctx), node_id, [&](auto node) {
        return req::FsCreateFile{std::move(path), std::move(request_id), node};
    });
}

FileTask fs_create_dir_cmd(CommandContext ctx, std::string path, std::string request_id,
                           OptText node_id) {
    return node_request(std::move(ctx), node_id, [&](auto node) {
        return req::FsCreateDir{std::move(path), std::move(request_id), node};
    });
}

FileTask fs_move_cmd(CommandContext ctx, std::string from, std::string to, std::string request_id,
                     OptText node_id) {
    // The fields are filled by position and both paths are strings, so swapping them would still
    // compile and would move the entry the wrong way.
    return node_request(std::move(ctx), node_id, [&](auto node) {
        return req::FsMove{std::move(from), std::move(to), std::move(request_id), node};
    });
}

FileTask fs_copy_cmd(CommandContext ctx, std::string from, std::string to, std::string request_id,
                     OptText node_id) {
    return node_request(std::move(ctx), node_id, [&](auto node) {
        return req::FsCopy{std::move(from), std::move(to), std::move(request_id), node};
    });
}

FileTask fs_delete_cmd(CommandContext ctx, std::string path, std::string request_id,
                       OptText node_id) {
    return node_request(std::move(ctx), node_id, [&](auto node) {
        return req::FsDelete{std::move(path), std::move(request_id), node};
    });
}

FileTask fs_upload_cmd(CommandContext ctx, std::string path, std::string data_base64,
                       std::string request_id, OptText node_id) {
    // A coroutine, unlike the commands above, so the decoding runs when the task does and not
    // while it is being created. The node id is checked first because that costs far less than
    // decoding the payload.
    auto node = parse_node_id(node_id);
    if (!node)
        co_return refuse(node.error().message());
    auto data = upload_payload(data_base64);
    if (!data)
        co_return refuse(data.error().message());
    protocol::ClientMessage m =
        req::FsUpload{std::move(path), std::move(*data), std::move(request_id), *node};
    co_return co_await send_file_request(ctx, std::move(m));
}

// ---------------------------------------------------------------------------------------------
// Paths inside a project

FileTask list_project_files_cmd(CommandContext ctx, std::string project_id, OptText path) {
    // A project id has no "absent" form as a node id has: an empty text goes to the parser like
    // any other.
    return project_request(std::move(ctx), project_id, [&](auto p) {
        return req::ListProjectFiles{p, std::move(path)};
    });
}

FileTask read_project_file_cmd(CommandContext ctx, std::string project_id, std::string path) {
    return project_request(std::move(ctx), project_id, [&](auto p) {
        return req::ReadProjectFile{p, std::move(path)};
    });
}

FileTask read_project_file_binary_cmd(CommandContext ctx, std::string project_id,
                                      std::string path) {
    return project_request(std::move(ctx), project_id, [&](auto p) {
        return req::ReadProjectFileBinary{p, std::move(path)};
    });
}

FileTask write_project_file_cmd(CommandContext ctx, std::string project_id, std::string path,
                                std::string content, OptText base_sha256) {
    return project_request(std::move(ctx), project_id, [&](auto p) {
        return req::WriteProjectFile{p, std::move(path), std::move(content),
                                     std::move(base_sha256)};
    });
}

FileTask create_project_file_cmd(CommandContext ctx, std::string project_id, std::string path,
                                 std::string request_id) {
    return project_request(std::move(ctx), project_id, [&](auto p) {
        return req::CreateProjectFile{p, std::move(path), std::move(request_id)};
    });
}

FileTask create_project_directory_cmd(CommandContext ctx, std::string project_id, std::string path,
                                      std::string request_id) {
    return project_request(std::move(ctx), project_id, [&](auto p) {
        return req::CreateProjectDirectory{p, std::move(path), std::move(request_id)};
    });
}

FileTask move_project_entry_cmd(CommandContext ctx, std::string project_id, std::string from,
                                std::string to, std::string request_id) {
    // As in `fs_move_cmd`, the source stands before the destination, and the compiler cannot
    // notice an exchange.
    return project_request(std::move(ctx), project_id, [&](auto p) {
        return req::MoveProjectEntry{p, std::move(from), std::move(to), std::move(request_id)};
    });
}

FileTask copy_project_entry_cmd(CommandContext ctx, std::string project_id, std::string from,
                                std::string to, std::string request_id) {
    return project_request(std::move(ctx), project_id, [&](auto p) {
        return req::CopyProjectEntry{p, std::move(from), std::move(to), std::move(request_id)};
    });
}

FileTask delete_project_entry_cmd(CommandContext ctx, std::string project_id, std::string path,
                                  std::string request_id) {
    return project_request(std::move(ctx), project_id, [&](auto p) {
        return req::DeleteProjectEntry{p, std::move(path), std::move(request_id)};
    });
}

FileTask watch_project_files_cmd(CommandContext ctx, std::string project_id) {
    // No record of watched projects is kept here, so repeated calls each send a request, and
    // pairing them with `unwatch_project_files_cmd` is left to the caller.
    return project_request(std::move(ctx), project_id,
                           [](auto p) { return req::WatchProjectFiles{p}; });
}

FileTask unwatch_project_files_cmd(CommandContext ctx, std::string project_id) {
    return project_request(std::move(ctx), project_id,
                           [](auto p) { return req::UnwatchProjectFiles{p}; });
}

// ---------------------------------------------------------------------------------------------
// Chunked downloads

FileTask fs_download_to_path_cmd(CommandContext ctx, std::string src_path, std::string dest_path,
                                 OptText node_id) {
    auto node = parse_node_id(node_id);
    if (!node)
        co_return refuse(node.error().message());
    // Named, not a temporary inside the co_await: g++ 12 may destroy such temporaries twice.
    const ChunkRequest chunks = node_chunks(src_path, *node);
    // `download_to_path` takes the paths and `chunks` by reference. They live in this frame, so
    // the task has to be awaited here; handing it back unawaited would leave those references
    // dangling.
    co_return co_await download_to_path(ctx, src_path, dest_path, chunks);
}

FileTask fs_download_to_downloads_cmd(CommandContext ctx, std::string src_path,
                                      std::string filename, OptText node_id) {
    auto node = parse_node_id(node_id);
    if (!node)
        co_return refuse(node.error().message());
    // `src_path` is copied into the closure, not moved, because the download still needs it for
    // its progress events.
    const ChunkRequest chunks = node_chunks(src_path, *node);
    co_return co_await download_to_downloads(ctx, src_path, filename, chunks);
}

FileTask download_project_file_to_path_cmd(CommandContext ctx, std::string project_id,
                                           std::string src_path, std::string dest_path) {
    auto project = parse_project_uuid(project_id);
    if (!project)
        co_return refuse(project.error().message());
    // From here on node and project downloads share the same code; only the closure knows which
    // kind of request fetches a chunk.
    const ChunkRequest chunks = project_chunks(src_path, *project);
    co_return co_await download_to_path(ctx, src_path, dest_path, chunks);
}

FileTask download_project_file_to_downloads_cmd(CommandContext ctx, std::string project_id,
                                                std::string src_path, std::string filename) {
    auto project = parse_project_uuid(project_id);
    if (!project)
        co_return refuse(project.error().message());
    const ChunkRequest chunks = project_chunks(src_path, *project);
    co_return co_await download_to_downloads(ctx, src_path, filename, chunks);
}

// ---------------------------------------------------------------------------------------------
// Uploads and local writes

FileTask upload_host_file_cmd(CommandContext ctx, std::string project_id, std::string path,
                              std::string host_path, std::string request_id) {
    auto project = parse_project_uuid(project_id);
    if (!project)
        co_return refuse(project.error().message());
    // `host_path` names a file on this machine while `path` is its destination in the project, so
    // only the former needs the user's consent, and it is asked for before the file is looked at.
    if (!handed(ctx, host_path, HandedPaths::Use::read))
        co_return refuse(HandedPaths::refusal(host_path));
    // Made before the co_await, so that no lambda is held in the coroutine's frame.
    auto read = util::run_blocking(
        [&host_path](const std::atomic<bool>&) { return read_upload(host_path); });
    auto data = co_await std::move(read);
    if (!data)
        co_return refuse(data.error().message());
    // The connection is looked up only inside `send_file_request`, so a missing one is reported
    // after the file has been read.
    co_return co_await send_upload(ctx, *project, std::move(path), std::move(*data),
                                   std::move(request_id));
}

FileTask upload_project_file_cmd(CommandContext ctx, std::string project_id, std::string path,
                                 std::string data_base64, std::string request_id) {
    auto project = parse_project_uuid(project_id);
    if (!project)
        co_return refuse(project.error().message());
    // The content comes from the page itself and no local file is opened, so there is no handed
    // path to check.
    auto data = upload_payload(data_base64);
    if (!data)
        co_return refuse(data.error().message());
    co_return co_await send_upload(ctx, *project, std::move(path), std::move(*data),
                                   std::move(request_id));
}

FileTask save_file_to_disk_cmd(CommandContext ctx, std::string path, std::string data_base64) {
    // Works on the encoded text, so an oversized payload is refused before a decoded copy is made.
    if (auto fits = check_payload_size(data_base64, local_file_payload_limit, "file"); !fits)
        co_return refuse(fits.error().message());
    auto data = decode_payload(data_base64);
    if (!data)
        co_return refuse(data.error().message());
    if (!handed(ctx, path, HandedPaths::Use::write))
        co_return refuse(HandedPaths::refusal(path));
    // The lambda below captures these names and `data` by reference. They stay in the frame, and
    // the result is awaited straight after, so nothing may return in between.
    auto [folder, name] = split_local(path);
    auto write = util::run_blocking(
        [&](const std::atomic<bool>&) { return write_whole(folder, name, *data, 0666); });
    auto written = co_await std::move(write);
    if (!written)
        co_return refuse(fmt::format("failed to write {}: {}", path, written.error().message()));
    co_return null_reply();
}

FileTask stage_clipboard_file_cmd(CommandContext ctx, std::string name, std::string data_base64) {
    if (auto fits = check_payload_size(data_base64, local_file_payload_limit, "file"); !fits)
        co_return refuse(fits.error().message());
    auto data = decode_payload(data_base64);
    if (!data)
        co_return refuse(data.error().message());
    auto dir = clipboard_staging_dir(*ctx.host);
    if (!dir)
        co_return refuse("failed to create staging dir: " + dir.error().message());
    // The suggested name is reduced to a single component, which keeps the file inside the staging
    // folder. A name with nothing usable in it, such as "..", becomes "clipboard-file".
    const std::string file = safe_file_name(name).value_or("clipboard-file");
    auto write = util::run_blocking(
        [&](const std::atomic<bool>&) { return write_whole(*dir, file, *data, 0600); });
    // Staging the same name again replaces the earlier file, since `write_whole` ends in
    // `replace`. A path returned for the earlier one then leads to the new content.
    auto written = co_await std::move(write);
    if (!written)
        co_return refuse("failed to stage file: " + written.error().message());
    // Recorded only once the file is complete under its final name, so a failed staging leaves no
    // entry.
    ctx.state->staged_files.add(*dir / file);
    co_return CommandReply::success(boost::json::string((*dir / file).string()));
}

} // namespace zuvo::app::commands
