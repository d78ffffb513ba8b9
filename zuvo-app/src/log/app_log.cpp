/*
 * Appends log records to one file per UTC day and reads those files back for display. The folder
 * is prepared first, the sink then opens files in it and changes file when the day in the name
 * changes. Names are a fixed prefix plus a year-first date, so byte order of names is order of
 * time, and the reader relies on that to find the newest lines. Reading and clearing go by the
 * data folder alone and answer an error when the host has none.
 */
#include "log/app_log.hpp"

#include "local/local_file.hpp"

#include <zuvo/util/env_compat.hpp>
#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app {

namespace fs = std::filesystem;

namespace {

// A folder we may write logs into: a real folder (not a link), owned by us, closed to others.
bool is_private_dir(const fs::path& dir) {
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test even when its
    // target would pass.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The mode is changed only if group or others have some access: 0755 & 077 leaves 055, so
    // chmod runs, while 0700 leaves 0. The owner was checked before this.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return false;
    return true;
}

fs::path temp_root(const Host& host) {
    // A relative TMPDIR is ignored, as its meaning would change with the working folder.
    if (auto t = host.env("TMPDIR"); t && fs::path(*t).is_absolute())
        return *t;
    return "/tmp";
}

std::string errno_text(int err) {
    return util::Error::from_errno(err).message();
}

std::string error_text(const std::error_code& ec) {
    return util::Error::system(ec).message();
}

// The log files directly inside `dir`, in ascending byte order of their names.
util::Result<std::vector<fs::path>> log_files(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return util::Error::msg(fmt::format("failed to read data dir: {}", error_text(ec)));
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        // The prefix test keeps other files of the data folder out of the list, which matters
        // because clear_app_log deletes whatever is listed here.
        if (util::env_compat::is_utf8(name) && name.starts_with(app_log_prefix))
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return out;
}

} // namespace

util::Result<fs::path> prepare_log_dir(const Host& host) {
    if (auto dir = data_dir(host)) {
        // The log may name hosts and paths: keep it private.
        if (auto r = create_private_dirs(*dir); !r)
            return std::move(r.error()).context("failed to create " + dir->string());
        return *dir;
    }
    const fs::path root = temp_root(host);
    const fs::path fixed = root / fmt::format("zuvo-logs-{}", ::geteuid());
    // EEXIST says nothing about who made the entry or what it is, so the check below runs in both
    // cases. The fixed name lets later runs reuse the same folder.
    if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
        if (is_private_dir(fixed))
            return fixed;
    }
    // The per-user name is taken by something we must not trust: use a fresh private folder.
    std::string templ = (root / fmt::format("zuvo-logs-{}-XXXXXX", ::geteuid())).string();
    // mkdtemp replaces the X's inside `templ` with the chosen name and creates the folder with
    // mode 0700, so `templ` holds the real path afterwards.
    if (::mkdtemp(templ.data()) == nullptr)
        return util::Error::from_errno(errno).context("failed to create a private log folder in " +
                                                      root.string());
    return fs::path(templ);
}

DailyFileSink::DailyFileSink(fs::path dir, Clock clock)
    : dir_(std::move(dir)), clock_(std::move(clock)) {}

DailyFileSink::~DailyFileSink() {
    if (file_)
        std::fclose(file_);
}

// The day is taken in UTC, so files change at 00:00 UTC and not at local midnight: 23:30 on 5
// March at UTC-2 is 01:30 on 6 March in UTC and gives a name ending in -03-06.
std::string DailyFileSink::file_name(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    return std::string(app_log_prefix) + date;
}

// Callers must hold mutex_, since this changes file_ and current_name_. open_now locks it itself,
// while spdlog's base sink already holds it when it calls sink_it_ and flush_, so those two must
// not lock it again.
util::Result<void> DailyFileSink::open_for(std::chrono::system_clock::time_point t) {
    std::string name = file_name(t);
    if (file_ && name == current_name_)
        return {};
    const fs::path path = dir_ / name;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return util::Error::from_errno(errno).context("failed to open log file " + path.string());
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        // close may overwrite errno, so the reason fdopen failed is kept first.
        const int err = errno;
        ::close(fd);
        return util::Error::from_errno(err).context("failed to open log file " + path.string());
    }
    // The old file is closed only once the new one is open. A failed open therefore leaves file_
    // and current_name_ matching each other, and the next record tries again.
    if (file_)
        std::fclose(file_);
    file_ = f;
    current_name_ = std::move(name);
    return {};
}

// Opens the file ahead of the first record, so the caller can learn of a failure that sink_it_
// would pass over silently.
util::Result<void> DailyFileSink::open_now() {
    std::lock_guard lock(mutex_);
    return open_for(clock_());
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    // Without a file for today the record is dropped; past this point file_ is not null.
    if (!open_for(clock_()))
        return;
    // Daemon and relay text (names, addresses, error texts) reaches messages as it came: one
    // record stays one line.
    const std::string payload =
        util::printable_line(std::string_view(msg.payload.data(), msg.payload.size()));
    // The copied message only views its text, so `payload` must outlive the format call below.
    spdlog::details::log_msg safe = msg;
    safe.payload = spdlog::string_view_t(payload.data(), payload.size());
    spdlog::memory_buf_t formatted;
    formatter_->format(safe, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), file_);
    // Flushing after each record makes it visible to the readers at once and keeps it if the app
    // then crashes.
    std::fflush(file_);
}

void DailyFileSink::flush_() {
    if (file_)
        std::fflush(file_);
}

namespace {

// The newest `limit` lines of the log files, or of the one file named `only` when given.
util::Result<std::vector<std::string>> read_log_lines(const Host& host, std::size_t limit,
                                                      std::optional<std::string> only) {
    auto dir = data_dir(host);
    if (!dir)
        return util::Error::msg("could not determine data directory");
    struct stat st {};
    // A missing folder or an empty list is answered with a line to show, not an error, as there
    // may simply be no log yet.
    if (::stat(dir->c_str(), &st) != 0)
        return std::vector<std::string>{"(no app log directory found)"};
    auto files = log_files(*dir);
    if (!files)
        return files.error();
    if (only)
        std::erase_if(*files, [&](const fs::path& f) { return f.filename() != *only; });
    if (files->empty())
        return std::vector<std::string>{"(no app log files found)"};

    std::deque<std::string> lines;
    // Files are read from newest to oldest until there are enough lines. With a limit of 500, a
    // newest file of 300 lines and an older one of 400 give 700; the oldest 200 are skipped and a
    // third file is not read.
    for (auto it = files->rbegin(); it != files->rend(); ++it) {
        auto text = read_file(*it);
        if (!text)
            return util::Error::msg(
                fmt::format("failed to open {}: {}", it->string(), text.error().message()));
        if (!util::env_compat::is_utf8(*text))
            return util::Error::msg(fmt::format("failed to read {}: {}", it->string(),
                                                "stream did not contain valid UTF-8"));
        std::vector<std::string> file_lines;
        std::size_t pos = 0;
        // A final newline adds no empty line: "a\nb\n" gives two lines, whereas "a\n\nb" gives
        // three.
        while (pos < text->size()) {
            std::size_t end = text->find('\n', pos);
            std::size_t next = end == std::string::npos ? text->size() : end + 1;
            if (end == std::string::npos)
                end = text->size();
            std::string_view line(text->data() + pos, end - pos);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            file_lines.emplace_back(line);
            pos = next;
        }
        // Each older file goes in front, so the lines stay in order of time.
        lines.insert(lines.begin(), std::make_move_iterator(file_lines.begin()),
                     std::make_move_iterator(file_lines.end()));
        if (lines.size() >= limit)
            break;
    }
    const std::size_t skip = lines.size() > limit ? lines.size() - limit : 0;
    return std::vector<std::string>(std::make_move_iterator(lines.begin() + skip),
                                    std::make_move_iterator(lines.end()));
}

} // namespace

util::Result<std::vector<std::string>> read_app_log(const Host& host,
                                                    std::optional<std::uint32_t> limit) {
    return read_log_lines(host, limit.value_or(500), std::nullopt);
}

util::Result<std::vector<std::string>> read_app_log_for_daemon(const Host& host,
                                                               std::optional<std::uint32_t> limit) {
    // The name comes from the sink's own file_name, so both agree on the UTC day. Just after 00:00
    // UTC the result may be short, because yesterday's file is left out.
    return read_log_lines(host, daemon_log_lines(limit), DailyFileSink::file_name(host.now()));
}

util::Result<void> clear_app_log(const Host& host) {
    auto dir = data_dir(host);
    if (!dir)
        return util::Error::msg("could not determine data directory");
    struct stat st {};
    // No folder means nothing to delete, which counts as success.
    if (::stat(dir->c_str(), &st) != 0)
        return {};
    auto files = log_files(*dir);
    if (!files)
        return files.error();
    std::vector<std::string> failures;
    // One failure does not stop the loop: the other files are still deleted, and the error at the
    // end names each one that was not.
    for (const auto& f : *files)
        if (::unlink(f.c_str()) != 0)
            failures.push_back(fmt::format("{}: {}", f.string(), errno_text(errno)));
    if (!failures.empty())
        return util::Error::msg(fmt::format("failed to delete {}", fmt::join(failures, ", ")));
    return {};
}

util::Result<std::string> open_folder(const Host& host, Folder which) {
    auto dir = which == Folder::config ? config_dir(host) : data_dir(host);
    if (!dir)
        return util::Error::msg(which == Folder::config ? "could not determine config directory"
                                                        : "could not determine data directory");
    // Both hold what others must not read: the profiles' tokens, the log's hosts and paths.
    (void)create_private_dirs(*dir);
    const std::string text = dir->string();
    // `open`, the macOS command, is tried only when starting xdg-open fails, and an error reports
    // the second attempt alone.
    if (host.spawn_detached("xdg-open", text))
        return text;
    auto second = host.spawn_detached("open", text);
    if (!second)
        return util::Error::msg(fmt::format("failed to open folder: {}", second.error().message()));
    return text;
}

} // namespace zuvo::app
