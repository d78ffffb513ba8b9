// What a node reports about a project's git repository.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::protocol {

// One changed file of a repository.
struct GitChange {
    std::string path;
    std::string status; // git's status letter: "M", "A", "D", "R", "C", "U" or other text
    std::optional<std::string> old_path; // former path of a renamed or copied file

    // `old_path` may be left off the end of the array form.
    static constexpr RecordInfo record_info{"GitChange", false, true};
    static constexpr auto fields() {
        return FieldList{req("path", &GitChange::path), req("status", &GitChange::status),
                         opt("old_path", &GitChange::old_path).omit_when_none()};
    }
    friend bool operator==(const GitChange&, const GitChange&) = default;
};

// Which git operation a result reports on.
enum class GitAction { commit, push, pull, stage, unstage };

template <> struct EnumTraits<GitAction> {
    static constexpr std::string_view name = "GitAction";
    static constexpr std::array<std::string_view, 5> names{"commit", "push", "pull", "stage",
                                                           "unstage"};
};

} // namespace zuvo::protocol
