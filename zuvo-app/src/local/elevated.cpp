/*
 * Carries files and commands across to root without root having to trust a path that the user can
 * still change. A file is read once through one descriptor into memory, and its bytes travel on
 * standard input to a shell script that root runs. The script copies each part into a fresh
 * folder, checks its SHA-256 there and only then reaches the caller's own action. The text,
 * arguments and input of one run are built separately and must agree, so the same parts in the
 * same order have to go into the last two.
 */
#include "local/elevated.hpp"

#include <zuvo/util/program_path.hpp>
#include <zuvo/util/remote_update.hpp>

#include <zuvo/util/sha256.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app {

namespace fs = std::filesystem;
using util::Error;

namespace {

// The fixed part of every checked copy. Its arguments: mktemp, head, chmod, sha256sum, rm,
// install, the staging folder and the number of parts, then each part's size, SHA-256 and name;
// then the caller's own.
constexpr std::string_view checked_copy_prelude = R"(set -eu
mktemp=$1 head=$2 chmod=$3 sha256sum=$4 rm=$5 install=$6 parent=$7 parts=$8
shift 8
dir=$("$mktemp" -d "$parent/zuvo-root.XXXXXXXXXX")
trap '"$rm" -rf -- "$dir"' EXIT
copy=$dir/$3
while [ "$parts" -gt 0 ]; do
    size=$1 want=$2 name=$3
    shift 3
    parts=$((parts - 1))
    "$head" -c "$size" > "$dir/$name"
    "$chmod" 0700 -- "$dir/$name"
    got=$("$sha256sum" < "$dir/$name")
    got=${got%% *}
    if [ "$got" != "$want" ]; then
        printf '%s does not match its verified sha256 (expected %s, got %s); nothing was installed\n' "$name" "$want" "$got" >&2
        exit 3
    fi
done
)";

// The largest file read for root without a size given: beyond any build of the tool.
constexpr std::uint64_t max_read_size = 512ull << 20;

} // namespace

// Looks only in the configured system folders, because the paths found here are the tools that the
// root script runs.
util::Result<std::string> system_program(const std::string& name) {
    if (auto p = util::find_program_in(name, local_daemon_places().system_bin))
        return p->string();
    return Error::msg(fmt::format("{} was not found in the system folders", name));
}

// The order is the preference: sudo is considered only when pkexec is not found. An empty result
// means that nothing can be elevated.
std::optional<std::string> elevation_program(const Host& host) {
    if (find_program(host, "pkexec"))
        return "pkexec";
    if (find_program(host, "sudo") && host.env("SUDO_ASKPASS"))
        return "sudo";
    return std::nullopt;
}

// An empty result means no elevation program was found and nothing ran; a command that ran and
// failed still comes back as an ElevatedRun.
std::optional<ElevatedRun> run_elevated(const Host& host, std::string_view text,
                                        std::string_view name, const std::vector<std::string>& args,
                                        const std::string& input,
                                        std::optional<std::chrono::milliseconds> limit) {
    const auto program = elevation_program(host);
    if (!program)
        return std::nullopt;
    std::vector<std::string> argv;
    if (*program == "sudo")
        argv.push_back("-A");
    // After "-c" and the script, the shell takes the next word as $0, so name only labels the run
    // and args start at $1.
    argv.insert(argv.end(), {elevated_shell, "-c", std::string(text), std::string(name)});
    argv.insert(argv.end(), args.begin(), args.end());
    return ElevatedRun{*program, run_program(host, *program, argv,
                                                limit.value_or(local_daemon_places().password_limit),
                                                input)};
}

// The action runs after the prelude's loop, so it sees only verified copies: $dir is the fresh
// folder, $copy the first part in it, and $1 onwards the caller's own arguments, the rest having
// been shifted away. A mismatch exits with 3 before the action starts. The exit trap removes $dir,
// so whatever must last has to be installed elsewhere by the action.
std::string checked_copy_text(std::string_view action) {
    std::string text(checked_copy_prelude);
    text.append(action);
    if (!text.ends_with('\n'))
        text += '\n';
    return text;
}

util::Result<std::vector<std::string>> checked_copy_args(const std::vector<CheckedPart>& parts) {
    std::vector<std::string> args;
    // The prelude reads these by position as $1 to $6, followed by the staging folder as $7 and
    // the number of parts as $8. Changing the order here means changing it there.
    for (const char* name : {"mktemp", "head", "chmod", "sha256sum", "rm", "install"}) {
        auto p = system_program(name);
        if (!p)
            return p.error();
        args.push_back(std::move(*p));
    }
    args.push_back(local_daemon_places().root_staging.string());
    args.push_back(std::to_string(parts.size()));
    for (const auto& part : parts) {
        // The name becomes a file name inside root's folder, so it is checked before it can reach
        // the script.
        if (auto ok = util::remote_update::check_artifact_filename(part.name); !ok)
            return ok.error();
        // The size is what separates the parts on standard input: with parts of 5 and 3 bytes, the
        // script takes 5, then 3, and leaves the rest for the action.
        args.push_back(std::to_string(part.bytes.size()));
        args.push_back(util::remote_update::lower_digest(part.sha256));
        args.push_back(part.name);
    }
    return args;
}

// Joins the parts without separators, in the order checked_copy_args lists them; the text in then
// comes last, for the action to read.
std::string checked_copy_input(const std::vector<CheckedPart>& parts, std::string_view then) {
    std::size_t size = then.size();
    for (const auto& part : parts)
        size += part.bytes.size();
    std::string input;
    input.reserve(size);
    for (const auto& part : parts)
        input.append(part.bytes);
    input.append(then);
    return input;
}

// On failure the bytes are empty and error is set; changed tells a file that is no longer the one
// checked from a plain failure such as a read error. With an empty sha256 nothing is compared, but
// the computed digest is still returned.
FileBytes read_file_for_root(const fs::path& path, std::optional<std::uint64_t> size,
                             std::string_view sha256,
                             const std::function<std::optional<std::string>(int)>& check) {
    FileBytes out;
    const auto fail = [&](std::string text, bool changed) {
        out.bytes.clear();
        out.error = std::move(text);
        out.changed = changed;
        return std::move(out);
    };
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps a FIFO put there from
    // blocking the open. Later checks use this descriptor, so renaming the path cannot swap the
    // file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since lstat may overwrite errno.
        const int err = errno;
        // A link in the file's place, no file at all, or something else than a file (a device
        // on a folder that opens none): not the file that was checked.
        struct stat st {};
        const bool other = ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        return fail(fmt::format("{}: {}", path.string(), std::strerror(err)),
                    err == ELOOP || err == ENOENT || err == ENOTDIR || other);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(fmt::format("{}: {}", path.string(), std::strerror(err)), false);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(fmt::format("{} is not a regular file", path.string()), true);
    }
    const auto have = static_cast<std::uint64_t>(st.st_size);
    // A given size must match exactly; without one only the 512 MiB limit applies, and exceeding
    // it does not count as a change.
    if (size ? have != *size : have > max_read_size) {
        ::close(fd);
        return fail(size ? fmt::format("{} has {} bytes, not the {} that were checked",
                                       path.string(), have, *size)
                         : fmt::format("{} is larger than {} bytes", path.string(), max_read_size),
                    size.has_value());
    }
    if (check)
        if (auto refusal = check(fd)) {
            ::close(fd);
            return fail(std::move(*refusal), false);
        }
    // Exactly the size the descriptor had: a file that grows meanwhile adds nothing.
    out.bytes.resize(have);
    std::size_t got = 0;
    while (got < have) {
        const auto n = ::read(fd, out.bytes.data() + got, have - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat gave, which counts as changed; a
        // negative result is a read error, which does not.
        if (n <= 0) {
            const int err = n < 0 ? errno : 0;
            ::close(fd);
            return fail(err ? fmt::format("{}: {}", path.string(), std::strerror(err))
                            : fmt::format("{} became shorter while it was read", path.string()),
                        err == 0);
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    util::Sha256 digest;
    digest.update(out.bytes);
    out.sha256 = digest.finish_hex();
    if (!sha256.empty() && !util::remote_update::same_digest(sha256, out.sha256))
        return fail(fmt::format("{} does not have the SHA-256 that was checked", path.string()),
                    true);
    return out;
}

// Answers why root should not run the open file, or nothing when no objection is found.
std::optional<std::string> root_run_refusal(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fmt::format("{}: {}", path.string(), std::strerror(errno));
    // Tests the write bits of group and others: 0755 gives 0 and passes, 0775 leaves 020 and does
    // not.
    const auto open_to_others = [](const struct stat& s) { return (s.st_mode & 022) != 0; };
    if (st.st_uid != 0)
        return fmt::format("{} is not owned by root", path.string());
    if (open_to_others(st))
        return fmt::format("{} is writable by other users than root", path.string());
    // The folders above the file itself, links resolved: the path must still lead to the file
    // that is open.
    std::error_code ec;
    const auto folder = fs::canonical(path.parent_path(), ec);
    if (ec)
        return fmt::format("{}: {}", path.parent_path().string(), ec.message());
    struct stat named {};
    const auto real = folder / path.filename();
    // Device and inode together identify a file. As lstat does not follow links, a link under this
    // name fails too.
    if (::lstat(real.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino)
        return fmt::format("{} is no longer the file that was opened", path.string());
    // For /usr/local/bin this checks that folder, /usr/local, /usr and finally /, since the end
    // test comes after the checks. Whoever can write to one of them could replace what lies below.
    for (fs::path f = folder;; f = f.parent_path()) {
        struct stat d {};
        if (::lstat(f.c_str(), &d) != 0)
            return fmt::format("{}: {}", f.string(), std::strerror(errno));
        if (d.st_uid != 0)
            return fmt::format("the folder {} is not owned by root", f.string());
        // A sticky folder of root's lets others add entries but not touch root's own, and every
        // entry on the way down is root's.
        if (open_to_others(d) && !(d.st_mode & S_ISVTX))
            return fmt::format("the folder {} is writable by other users than root", f.string());
        if (f == f.root_path())
            break;
    }
    return std::nullopt;
}

} // namespace zuvo::app
