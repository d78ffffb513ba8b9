// The per-project interface state kept on this machine only (project-ui-state.json): how often
// each project was opened, the commands run in it, and the user's runners.
#pragma once

#include "local/host.hpp"

#include <zuvo/protocol/wire.hpp>
#include <zuvo/util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace zuvo::app {

struct ProjectUsageEntry {
    std::uint64_t count = 0; // saturates instead of wrapping
    std::uint64_t last_used_at_ms = 0;

    static constexpr protocol::RecordInfo record_info{"ProjectUsageEntry"};
    static constexpr auto fields() {
        using protocol::dflt;
        return zuvo::protocol::FieldList{
            dflt("count", &ProjectUsageEntry::count),
            dflt("last_used_at_ms", &ProjectUsageEntry::last_used_at_ms)};
    }
    friend bool operator==(const ProjectUsageEntry&, const ProjectUsageEntry&) = default;
};

struct ProjectCommandUsageEntry {
    std::string command;
    std::uint64_t count = 0;
    bool pinned = false;

    static constexpr protocol::RecordInfo record_info{"ProjectCommandUsageEntry"};
    static constexpr auto fields() {
        using protocol::dflt, protocol::req;
        return zuvo::protocol::FieldList{req("command", &ProjectCommandUsageEntry::command),
                                         req("count", &ProjectCommandUsageEntry::count),
                                         dflt("pinned", &ProjectCommandUsageEntry::pinned)};
    }
    friend bool operator==(const ProjectCommandUsageEntry&,
                           const ProjectCommandUsageEntry&) = default;
};

struct ProjectRunnerEntry {
    std::string id;
    std::string label;
    std::string command;
    std::string cwd;
    bool custom = false;
    bool pinned = false;

    static constexpr protocol::RecordInfo record_info{"ProjectRunnerEntry"};
    static constexpr auto fields() {
        using protocol::dflt, protocol::req;
        return zuvo::protocol::FieldList{req("id", &ProjectRunnerEntry::id),
                                         req("label", &ProjectRunnerEntry::label),
                                         req("command", &ProjectRunnerEntry::command),
                                         dflt("cwd", &ProjectRunnerEntry::cwd),
                                         dflt("custom", &ProjectRunnerEntry::custom),
                                         dflt("pinned", &ProjectRunnerEntry::pinned)};
    }
    friend bool operator==(const ProjectRunnerEntry&, const ProjectRunnerEntry&) = default;
};

// The whole file; each map is keyed by project id in ascending byte order.
struct ProjectUiState {
    std::map<std::string, std::vector<ProjectCommandUsageEntry>> command_usage;
    std::map<std::string, ProjectUsageEntry> project_usage;
    std::map<std::string, std::vector<ProjectRunnerEntry>> runners;

    static constexpr protocol::RecordInfo record_info{"ProjectUiState"};
    static constexpr auto fields() {
        using protocol::dflt;
        return zuvo::protocol::FieldList{dflt("command_usage", &ProjectUiState::command_usage),
                                         dflt("project_usage", &ProjectUiState::project_usage),
                                         dflt("runners", &ProjectUiState::runners)};
    }
    friend bool operator==(const ProjectUiState&, const ProjectUiState&) = default;
};

// Finds, reads and writes the file. Every operation reads the whole file, changes its copy and
// writes it back while holding the file's lock, so two concurrent operations never lose each
// other's change.
class ProjectUiStateStore {
public:
    explicit ProjectUiStateStore(std::filesystem::path path, const Host& host)
        : path_(std::move(path)), host_(&host) {}

    // The PROJECT_UI_STATE_PATH setting, else beside the profiles file.
    static ProjectUiStateStore production(const Host& host);

    const std::filesystem::path& path() const { return path_; }

    // The whole state; a missing or unreadable file gives the empty state, and a file that
    // does not parse is moved aside first (logged), so the next save cannot destroy it.
    ProjectUiState load_all() const;
    util::Result<void> save_all(const ProjectUiState& state) const;

    std::map<std::string, ProjectUsageEntry> load_project_usage() const;
    util::Result<ProjectUsageEntry> record_project_usage(const std::string& id,
                                                         std::uint64_t now_ms) const;
    util::Result<void> forget_project_usage(const std::string& id) const;
    std::vector<ProjectRunnerEntry> load_project_runners(const std::string& id) const;
    util::Result<void> save_project_runners(const std::string& id,
                                            std::vector<ProjectRunnerEntry> entries) const;
    std::vector<ProjectCommandUsageEntry> load_project_command_usage(const std::string& id) const;
    util::Result<void>
    save_project_command_usage(const std::string& id,
                               std::vector<ProjectCommandUsageEntry> entries) const;

private:
    ProjectUiState load_unlocked() const;
    util::Result<void> save_unlocked(const ProjectUiState& state) const;

    std::filesystem::path path_;
    const Host* host_;
};

// The clean-ups applied to lists from the user interface and to lists read back.
std::vector<ProjectCommandUsageEntry> sanitize_entries(std::vector<ProjectCommandUsageEntry> in);
std::vector<ProjectRunnerEntry> sanitize_runners(std::vector<ProjectRunnerEntry> in);

// The file's text: pretty, two-space indent, keys in declaration order.
std::string project_ui_state_json(const ProjectUiState& state);

} // namespace zuvo::app
