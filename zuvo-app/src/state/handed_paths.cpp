/*
 * Keeps two mutex-guarded records of paths: one keyed by normalised text and use, whose entries
 * expire, and one of exact texts that stay. Recording and lookup in the first both build their key
 * with key_of, so different spellings of one path meet.
 */
#include "state/handed_paths.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zuvo::app {

namespace {
std::string key_of(const std::filesystem::path& path) {
    // Works on the text alone: "/a/./b" and "/a/c/../b" both become "/a/b", with no symbolic link
    // resolved.
    return path.lexically_normal().string();
}
} // namespace

HandedPaths::HandedPaths(Clock clock) : clock_(std::move(clock)) {}

void HandedPaths::hand(const std::filesystem::path& path, Use use) {
    if (!path.is_absolute())
        return;
    const auto now = clock_();
    std::lock_guard lock(mu_);
    // Expired entries go first, so a live one is evicted only when 512 live ones remain.
    std::erase_if(handed_, [&](const auto& e) { return now - e.second >= lifetime; });
    if (handed_.size() >= capacity) {
        auto oldest =
            std::min_element(handed_.begin(), handed_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        handed_.erase(oldest);
    }
    // Handing the same path for the same use again restarts its ten minutes.
    handed_[{key_of(path), use}] = now;
}

bool HandedPaths::allows(const std::filesystem::path& path, Use use) const {
    if (!path.is_absolute())
        return false;
    std::lock_guard lock(mu_);
    const auto it = handed_.find({key_of(path), use});
    // A lookup does not use up the entry, and at exactly ten minutes it is already refused.
    return it != handed_.end() && clock_() - it->second < lifetime;
}

std::string HandedPaths::refusal(const std::string& path) {
    return fmt::format("{} was not chosen in a file dialog or dropped on the window", path);
}

void StagedFiles::add(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    paths_.insert(path.string());
}

bool StagedFiles::contains(const std::filesystem::path& path) const {
    std::lock_guard lock(mu_);
    // As written: "x/../y" may lead elsewhere through a symbolic link, so it is no staged file.
    return paths_.contains(path.string());
}

} // namespace zuvo::app
