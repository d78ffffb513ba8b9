// The local paths the user handed to the page in this run: picked in a native file dialog or
// dropped on the window. Commands that read or write a local path the page names accept only
// these, for a short while, so a script that reached the page cannot read or write other files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace zuvo::app {

class HandedPaths {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // What the user chose a path for: a file to read (an open dialog, a drop, copied files) or
    // a place to write (a save dialog).
    enum class Use { read, write };
    // How long a handed path stays usable.
    static constexpr std::chrono::minutes lifetime{10};
    // At most this many paths are kept; the oldest go first.
    static constexpr std::size_t capacity = 512;

    explicit HandedPaths(Clock clock = std::chrono::steady_clock::now);

    // Records `path` (absolute; others are ignored) as handed for `use` from now on.
    void hand(const std::filesystem::path& path, Use use);
    // True while `path` was handed for `use` within the lifetime.
    bool allows(const std::filesystem::path& path, Use use) const;
    // The refusal for a path that was not handed.
    static std::string refusal(const std::string& path);

private:
    Clock clock_;
    mutable std::mutex mu_;
    std::map<std::pair<std::string, Use>, std::chrono::steady_clock::time_point> handed_;
};

// The files the app staged for the system clipboard in this run (bytes the page handed over,
// written into the staging folder): the only files the page may put on the clipboard.
class StagedFiles {
public:
    void add(const std::filesystem::path& path);
    bool contains(const std::filesystem::path& path) const;

private:
    mutable std::mutex mu_;
    std::set<std::string> paths_;
};

} // namespace zuvo::app
