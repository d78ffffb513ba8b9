/*
 * Looks programs up in a colon-separated search path or in a list of directories, and returns the
 * first match that is an executable regular file. Relative and empty entries are skipped, so the
 * result does not depend on the current directory. The text-based functions share one walker,
 * whose callback says when to stop.
 */
#include <zuvo/util/program_path.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::util {

namespace fs = std::filesystem;

namespace {

// The regular-file test is needed because directories pass the X_OK check too. stat follows
// symbolic links, so a link to a program is accepted.
bool executable_file(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Stops as soon as f returns true. For ":/a:b:/c" it offers "/a" and "/c".
template <class F> void each_entry(std::string_view search_path, F &&f) {
    for (;;) {
        const auto colon = search_path.find(':');
        const std::string_view dir = search_path.substr(0, colon);
        if (!dir.empty() && dir.front() == '/' && f(dir))
            return;
        if (colon == std::string_view::npos)
            return;
        search_path.remove_prefix(colon + 1);
    }
}

} // namespace

std::optional<fs::path> find_program_in(std::string_view name, std::string_view search_path) {
    if (name.empty())
        return std::nullopt;
    // A name with a slash bypasses the search and must be absolute.
    if (name.find('/') != std::string_view::npos) {
        if (name.front() != '/')
            return std::nullopt;
        return executable_file(fs::path(name)) ? std::optional<fs::path>(fs::path(name))
                                               : std::nullopt;
    }
    std::optional<fs::path> found;
    each_entry(search_path, [&](std::string_view dir) {
        fs::path candidate = fs::path(dir) / name;
        if (!executable_file(candidate))
            return false;
        found = std::move(candidate);
        return true;
    });
    return found;
}

// Absolute names are refused here, unlike above, because joining a directory with an absolute name
// would discard the directory.
std::optional<fs::path> find_program_in(std::string_view name, const std::vector<fs::path> &dirs) {
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    for (const auto &dir : dirs) {
        if (!dir.is_absolute())
            continue;
        if (fs::path candidate = dir / name; executable_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Keeps order and duplicates: "/a::b:/c" becomes "/a:/c".
std::string absolute_entries(std::string_view search_path) {
    std::string out;
    each_entry(search_path, [&](std::string_view dir) {
        if (!out.empty())
            out += ':';
        out += dir;
        return false;
    });
    return out;
}

} // namespace zuvo::util
