/*
 * Finds a free name in a directory by trying the wanted name first and then numbered variants of
 * it. Both entry points, one renaming an existing file and one creating a new file, leave the test
 * for a taken name to the kernel, so no other process can slip in between test and use. They go on
 * to the next number only on EEXIST and stop after 10000 names.
 */
#include <zuvo/util/file_name.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace zuvo::util {

namespace {

// Folds only ASCII letters of s, so end has to be given in lower case.
bool ends_with_ignoring_case(const std::string &s, std::string_view end) {
    if (s.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        char c = s[s.size() - end.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != end[i])
            return false;
    }
    return true;
}

} // namespace

std::string numbered_name(const std::string &name, int n) {
    // Endings of two parts that only mean something together.
    static constexpr std::string_view compound[] = {".tar.gz",  ".tar.bz2", ".tar.xz",
                                                    ".tar.zst", ".tar.lz",  ".tar.z"};
    // The name must be longer than the ending, so something stands before the number: "a.TAR.GZ"
    // with 1 becomes "a (1).TAR.GZ", keeping its case.
    for (const auto end : compound)
        if (name.size() > end.size() && ends_with_ignoring_case(name, end))
            return fmt::format("{} ({}){}", name.substr(0, name.size() - end.size()), n,
                               name.substr(name.size() - end.size()));
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" becomes ".profile (1)".
    if (dot == std::string::npos || dot == 0)
        return fmt::format("{} ({})", name, n);
    return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

Result<std::string> rename_unique(int dir, const std::string &from, const std::string &name) {
    for (int n = 0; n < 10000; ++n) {
        std::string target = n == 0 ? name : numbered_name(name, n);
        // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of replacing the target.
        if (::renameat2(dir, from.c_str(), dir, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno != EEXIST)
            return Error::from_errno(errno);
    }
    return Error::from_errno(EEXIST);
}

// On success the caller owns the returned descriptor and must close it.
Result<std::pair<int, std::filesystem::path>> create_unique(const std::filesystem::path &dir,
                                                            const std::string &name, mode_t mode) {
    int err = EEXIST;
    std::filesystem::path p;
    for (int n = 0; n < 10000; ++n) {
        p = dir / (n == 0 ? name : numbered_name(name, n));
        // O_EXCL makes an existing entry, even a dangling symbolic link, fail with EEXIST.
        const int fd =
            ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return std::pair{fd, p};
        // Saved at once, as later library calls may change errno before the message is built.
        err = errno;
        if (err != EEXIST)
            break;
    }
    return Error::msg(fmt::format("open {} failed: {}", p.string(), std::strerror(err)));
}

} // namespace zuvo::util
