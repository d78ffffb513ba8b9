/*
 * Keeps the interface's per-project data (usage counts, runners and command usage) in one JSON
 * file. Each change takes the file's lock, loads the whole state, alters one project's part and
 * writes everything back before the lock is released. load_unlocked and save_unlocked do the file
 * work and expect the lock to be held; the public methods take it once, as the mutex is not
 * recursive. Runner and command lists are cleaned by the sanitize functions both when saved and
 * when loaded for a project, whereas load_all and save_all pass the state through as it is.
 */
#include "local/project_data.hpp"

#include "local/local_file.hpp"
#include "local/profiles.hpp"

#include <boost/json/parse.hpp>

#include <spdlog/spdlog.h>

#include <limits>
#include <mutex>

namespace zuvo::app {

namespace fs = std::filesystem;

namespace {

// The test comes before the addition because an unsigned sum would wrap to a small number: the
// maximum less 1, plus 5, gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Unicode white space at either end, for the texts the interface sends (UTF-8).
std::string trim(std::string_view s) {
    // Gives the length in bytes of the white space character that t starts with, or 0 when there
    // is none. It reads t[0], so t must not be empty. The byte is made unsigned because plain char
    // may be signed, and then 0xc2 would compare as negative.
    auto space_at_front = [](std::string_view t) -> std::size_t {
        const auto c = static_cast<unsigned char>(t[0]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0d))
            return 1;
        if (c == 0xc2 && t.size() >= 2 && (t[1] == '\x85' || t[1] == '\xa0'))
            return 2;
        if (c == 0xe1 && t.substr(0, 3) == "\xe1\x9a\x80")
            return 3;
        if (c == 0xe2 && t.size() >= 3 && t[1] == '\x80') {
            const auto d = static_cast<unsigned char>(t[2]);
            if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf)
                return 3;
        }
        if (c == 0xe2 && t.substr(0, 3) == "\xe2\x81\x9f")
            return 3;
        if (c == 0xe3 && t.substr(0, 3) == "\xe3\x80\x80")
            return 3;
        return 0;
    };
    // Tries the last one, two and three bytes and accepts a tail only when one space character
    // fills it exactly. For "a" followed by c2 a0, the tail a0 alone gives 0, then c2 a0 gives 2
    // and is cut whole. For " x" the two-byte tail gives 1, not 2, so nothing is cut.
    auto space_at_back = [&](std::string_view t) -> std::size_t {
        for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n)
            if (space_at_front(t.substr(t.size() - n)) == n)
                return n;
        return 0;
    };
    while (!s.empty()) {
        auto n = space_at_front(s);
        if (!n)
            break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        auto n = space_at_back(s);
        if (!n)
            break;
        s.remove_suffix(n);
    }
    return std::string(s);
}

} // namespace

// Merges entries whose commands are equal after trimming: "make " with count 2 and a pinned "make"
// with count 3 become one pinned "make" with count 5. Blank commands are dropped, and the result
// is sorted by command because it comes out of the map.
std::vector<ProjectCommandUsageEntry> sanitize_entries(std::vector<ProjectCommandUsageEntry> in) {
    std::map<std::string, ProjectCommandUsageEntry> merged;
    for (auto& e : in) {
        std::string command = trim(e.command);
        if (command.empty())
            continue;
        auto [it, fresh] = merged.try_emplace(command, ProjectCommandUsageEntry{command, 0, false});
        it->second.count = saturating_add(it->second.count, e.count);
        it->second.pinned = it->second.pinned || e.pinned;
    }
    std::vector<ProjectCommandUsageEntry> out;
    for (auto& [k, e] : merged)
        out.push_back(std::move(e));
    return out;
}

// Keeps runners that have an id and a command and are custom or pinned. Unlike command entries,
// duplicates are not merged: the last one with an id replaces the earlier ones, flags included.
// The result is ordered by id, not as given.
std::vector<ProjectRunnerEntry> sanitize_runners(std::vector<ProjectRunnerEntry> in) {
    std::map<std::string, ProjectRunnerEntry> kept;
    for (auto& e : in) {
        ProjectRunnerEntry r{trim(e.id),  trim(e.label), trim(e.command),
                             trim(e.cwd), e.custom,      e.pinned};
        if (r.id.empty() || r.command.empty() || !(r.custom || r.pinned))
            continue;
        kept.insert_or_assign(r.id, std::move(r));
    }
    std::vector<ProjectRunnerEntry> out;
    for (auto& [k, e] : kept)
        out.push_back(std::move(e));
    return out;
}

std::string project_ui_state_json(const ProjectUiState& state) {
    // The compact writer keeps declaration order; the pretty form is laid out from it.
    return pretty_json(boost::json::parse(protocol::to_json(state)));
}

ProjectUiStateStore ProjectUiStateStore::production(const Host& host) {
    if (auto p = setting(host, "PROJECT_UI_STATE_PATH"))
        return ProjectUiStateStore(fs::path(*p), host);
    return ProjectUiStateStore(profiles_path(host).replace_filename("project-ui-state.json"), host);
}

// The caller must hold the file's lock, since this may also move the file. A missing or unreadable
// file gives an empty state, as does one that does not parse; the latter is moved aside first, so
// that the next save does not overwrite it.
ProjectUiState ProjectUiStateStore::load_unlocked() const {
    auto text = read_file(path_);
    if (!text)
        return {};
    auto state = protocol::from_str<ProjectUiState>(*text);
    if (state)
        return std::move(*state);
    // The reader's text can quote a value from the file (a command line the user ran), so it
    // stays out of the log.
    auto moved = move_aside(path_, host_->now());
    if (moved)
        spdlog::warn("project data: {} does not parse; moved aside to {}", path_.string(),
                     moved->string());
    else
        spdlog::warn("project data: {} does not parse and could not be moved aside: {}",
                     path_.string(), moved.error().joined());
    return {};
}

// The caller must hold the file's lock. Each failure is logged here once and also returned, so
// callers need not log it again.
util::Result<void> ProjectUiStateStore::save_unlocked(const ProjectUiState& state) const {
    auto result = [&]() -> util::Result<void> {
        // Missing folders get the ordinary mode, 0777 less the file-creation mask; privacy rests
        // on the mode of the file itself.
        if (path_.has_parent_path())
            if (auto r = create_dirs(path_.parent_path(), 0777); !r)
                return std::move(r.error()).context("failed to create " +
                                                    path_.parent_path().string());
        std::string text;
        // Laying out the text parses it again, and that parse reports failure by throwing; the
        // exception is turned into an error result here.
        try {
            text = project_ui_state_json(state);
        } catch (const std::exception& e) {
            return util::Error::msg(e.what()).context("failed to serialize project UI state");
        }
        // The file holds the command lines the user ran, so only its owner may read it.
        if (auto r = replace_file(path_, text, 0600); !r)
            return std::move(r.error()).context("failed to write " + path_.string());
        return {};
    }();
    if (!result)
        spdlog::error("project data: save failed: {}", result.error().joined());
    return result;
}

ProjectUiState ProjectUiStateStore::load_all() const {
    std::lock_guard lock(file_lock(path_));
    return load_unlocked();
}

util::Result<void> ProjectUiStateStore::save_all(const ProjectUiState& state) const {
    std::lock_guard lock(file_lock(path_));
    return save_unlocked(state);
}

std::map<std::string, ProjectUsageEntry> ProjectUiStateStore::load_project_usage() const {
    return load_all().project_usage;
}

// One lock spans the load and the save; with a lock for each, two calls could read the same count
// and one use would be lost. An id not seen before starts from a default entry. When the save
// fails, the error is returned instead of the new count.
util::Result<ProjectUsageEntry> ProjectUiStateStore::record_project_usage(const std::string& id,
                                                                          std::uint64_t now) const {
    std::lock_guard lock(file_lock(path_));
    auto state = load_unlocked();
    auto& entry = state.project_usage[id];
    entry.count = saturating_add(entry.count, 1);
    entry.last_used_at_ms = now;
    const ProjectUsageEntry updated = entry;
    if (auto r = save_unlocked(state); !r)
        return r.error();
    return updated;
}

// An unknown id is a success and writes nothing, so the call does not create the file.
util::Result<void> ProjectUiStateStore::forget_project_usage(const std::string& id) const {
    std::lock_guard lock(file_lock(path_));
    auto state = load_unlocked();
    if (state.project_usage.erase(id) == 0)
        return {};
    return save_unlocked(state);
}

std::vector<ProjectRunnerEntry>
ProjectUiStateStore::load_project_runners(const std::string& id) const {
    // The state is this call's own copy, so the list can be moved out of it.
    auto state = load_all();
    auto it = state.runners.find(id);
    return it == state.runners.end() ? std::vector<ProjectRunnerEntry>{}
                                     : sanitize_runners(std::move(it->second));
}

util::Result<void>
ProjectUiStateStore::save_project_runners(const std::string& id,
                                          std::vector<ProjectRunnerEntry> entries) const {
    std::lock_guard lock(file_lock(path_));
    auto state = load_unlocked();
    auto cleaned = sanitize_runners(std::move(entries));
    // A list with nothing left removes the project's key, which loads back as the same empty list.
    if (cleaned.empty())
        state.runners.erase(id);
    else
        state.runners[id] = std::move(cleaned);
    return save_unlocked(state);
}

std::vector<ProjectCommandUsageEntry>
ProjectUiStateStore::load_project_command_usage(const std::string& id) const {
    auto state = load_all();
    auto it = state.command_usage.find(id);
    return it == state.command_usage.end() ? std::vector<ProjectCommandUsageEntry>{}
                                           : sanitize_entries(std::move(it->second));
}

// The entries replace the project's stored list and are not added to it, so their counts must be
// totals, not increments.
util::Result<void> ProjectUiStateStore::save_project_command_usage(
    const std::string& id, std::vector<ProjectCommandUsageEntry> entries) const {
    std::lock_guard lock(file_lock(path_));
    auto state = load_unlocked();
    auto cleaned = sanitize_entries(std::move(entries));
    if (cleaned.empty())
        state.command_usage.erase(id);
    else
        state.command_usage[id] = std::move(cleaned);
    return save_unlocked(state);
}

} // namespace zuvo::app
