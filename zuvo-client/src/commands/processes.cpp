// Agent process discovery: reads /proc/<pid>/cmdline and the cwd link of each process.
#include "commands/processes.hpp"

#include "utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <istream>
#include <limits>
#include <ostream>
#include <unistd.h>

namespace zuvo::client {

namespace fs = std::filesystem;

namespace {

// Digits with one optional leading "+", as an unsigned number no greater than `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    // Only one sign is removed: "+7" gives 7, while "++7" fails at the second plus and "-1" at the
    // minus.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // Tested after the sign is removed, so a lone "+" is rejected as well as empty text.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the arithmetic cannot wrap. With a max of 4294967295 and
        // value 429496729, a next digit 5 passes because (max - 5) / 10 is 429496729, but a 6
        // lowers the limit to 429496728 and is rejected.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Reads until end of file instead of asking for the size first, because files under /proc report a
// size of zero. A failure halfway discards what was read, so callers never see a partial command
// line.
std::optional<std::string> read_whole(const fs::path &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string data;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the call before any data arrived; the read is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// Any failure, such as a process that has ended or belongs to another user, becomes an absent
// value and not an error.
std::optional<std::string> read_link(const fs::path &path) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return decode_utf8_lossy(target.native());
}

std::optional<ClaudeProcess> read_process(const fs::directory_entry &entry) {
    const std::string name = decode_utf8_lossy(entry.path().filename().native());
    // Entries that are not process directories, such as "self" or "meminfo", fail here. The limit
    // also makes the later cast to 32 bits lossless.
    const auto pid = parse_unsigned(name, std::numeric_limits<std::uint32_t>::max());
    if (!pid) {
        return std::nullopt;
    }
    const auto raw = read_whole(entry.path() / "cmdline");
    if (!raw || raw->empty()) {
        return std::nullopt; // gone, unreadable, or a kernel thread
    }
    // Arguments in cmdline each end with a null byte, so "claude\0-c\0" splits into "claude", "-c"
    // and an empty last piece. For the last piece the length computed from npos is far too large,
    // and substr cuts it to what is left. There is at least one piece, which makes front() valid
    // below.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t nul = raw->find('\0', start);
        pieces.push_back(std::string_view(*raw).substr(start, nul - start));
        if (nul == std::string::npos) {
            break;
        }
        start = nul + 1;
    }
    const std::string program = decode_utf8_lossy(pieces.front());
    const std::size_t slash = program.rfind('/');
    const std::string_view base = slash == std::string::npos
                                      ? std::string_view(program)
                                      : std::string_view(program).substr(slash + 1);
    // The whole base name must match: "/usr/bin/claude" qualifies, but a script started as "node
    // /opt/claude" has the base name "node" and does not.
    if (base != "claude" && base != "claude_code") {
        return std::nullopt;
    }
    std::string cmdline;
    // Skipping empty pieces drops the one after the final null byte, and also arguments that
    // really were empty.
    for (const auto piece : pieces) {
        if (piece.empty()) {
            continue;
        }
        if (!cmdline.empty()) {
            cmdline += ' ';
        }
        cmdline += decode_utf8_lossy(piece);
    }
    // The cwd link is read only for a matching process, and failing to read it still keeps the
    // process in the list.
    return ClaudeProcess{static_cast<std::uint32_t>(*pid), read_link(entry.path() / "cwd"),
                         std::move(cmdline)};
}

// The widths 8 and 30 are those of the headings in run_ps and in the interactive pick, so all
// three must change together. A shortened path has at most 28 bytes and fits its column.
std::string row(const ClaudeProcess &p) {
    return fmt::format("{} {} {}", pad_right(std::to_string(p.pid), 8),
                       pad_right(p.working_dir ? truncate_path(*p.working_dir) : "-", 30),
                       p.cmdline ? *p.cmdline : "-");
}

util::Error invalid_selection() {
    return util::Error::msg("invalid selection");
}

} // namespace

util::Result<std::vector<ClaudeProcess>> processes::find_claude_processes(const fs::path &proc_root) {
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) {
        return util::Error::msg(ec.message());
    }
    std::vector<ClaudeProcess> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break; // the listing itself broke off; keep what was read
        }
        // A process that ends during the scan gives no value and is skipped without failing the
        // listing.
        if (auto process = read_process(*it)) {
            found.push_back(std::move(*process));
        }
    }
    return found;
}

std::string truncate_path(std::string_view path) {
    if (path.size() <= 28) {
        return std::string(path);
    }
    // The 25 bytes kept and the three dots add up to the limit of 28.
    std::size_t start = path.size() - 25;
    // Steps over UTF-8 continuation bytes, whose top bits are 10. If the cut falls on the second
    // byte of a three-byte character, two bytes are skipped and 23 remain.
    while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) {
        ++start;
    }
    return "..." + std::string(path.substr(start));
}

util::Result<void> run_ps(std::ostream &out, const fs::path &proc_root) {
    auto found = processes::find_claude_processes(proc_root);
    if (!found) {
        return found.error();
    }
    if (found->empty()) {
        out << "No running Claude processes found.\n";
        out.flush();
        return {};
    }
    out << pad_right("PID", 8) << ' ' << pad_right("WORKING DIR", 30) << " COMMAND\n";
    out << std::string(80, '-') << '\n';
    for (const auto &p : *found) {
        out << row(p) << '\n';
    }
    out.flush();
    return {};
}

util::Result<std::uint32_t> pick_claude_process_interactively(std::istream &in, std::ostream &out,
                                                          const fs::path &proc_root) {
    auto found = processes::find_claude_processes(proc_root);
    if (!found) {
        return found.error();
    }
    // An error here, though run_ps treats the same case as success, because there is no pid to
    // return.
    if (found->empty()) {
        return util::Error::msg(
            "no running Claude processes found; use --pid to specify one manually");
    }
    out << "Running Claude processes:\n";
    out << "  " << pad_right("#", 4) << ' ' << pad_right("PID", 8) << ' '
        << pad_right("WORKING DIR", 30) << " COMMAND\n";
    out << "  " << std::string(76, '-') << '\n';
    for (std::size_t i = 0; i < found->size(); ++i) {
        out << "  " << pad_right(std::to_string(i + 1), 4) << ' ' << row((*found)[i]) << '\n';
    }
    out << fmt::format("\nEnter number to adopt (1-{}): ", found->size());
    // The prompt has no line break, so it is flushed to be visible before the read blocks.
    out.flush();
    if (out.bad()) {
        return util::Error::msg("failed to write to standard output");
    }

    std::string line;
    std::getline(in, line);
    // Tests bad() and not fail(), so that end of input goes on to the selection check instead of
    // being reported as a read error.
    if (in.bad()) {
        return util::Error::msg("failed to read from standard input");
    }
    // End of input leaves the line empty, which is no valid number either.
    const auto first = line.find_first_not_of(" \t\r\n\v\f");
    const auto last = line.find_last_not_of(" \t\r\n\v\f");
    // Trimming also removes the "\r" of a line that ends in CR LF.
    const std::string_view answer = first == std::string::npos
                                        ? std::string_view{}
                                        : std::string_view(line).substr(first, last - first + 1);
    const auto choice = parse_unsigned(answer, std::numeric_limits<std::uint64_t>::max());
    if (!choice || *choice == 0 || *choice > found->size()) {
        return invalid_selection();
    }
    // The table numbers rows from 1 and the vector from 0, so answer 3 picks element 2. The range
    // check above rules out 0 and anything past the end.
    return (*found)[*choice - 1].pid;
}

} // namespace zuvo::client
