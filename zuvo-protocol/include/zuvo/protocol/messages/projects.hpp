// Server messages about directories of a node and about projects: listings, created
// directories, and projects created, listed, changed and deleted.
#pragma once

#include <zuvo/protocol/cluster.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// The entries of one directory of the node, each as its full path, in the daemon's order.
struct DirectoryListing {
    // The directory that was listed, which lets a receiver drop a listing that arrives after the
    // user has moved on to another directory.
    std::string path;
    // None when no parent is reported; a client should then offer no way up instead of deriving
    // one from `path`.
    std::optional<std::string> parent;
    // Use an entry as it is. Listing "/a" yields "/a/b", and joining that to `path` again would
    // repeat the directory. For display, take the last component.
    std::vector<std::string> entries;
    static constexpr std::size_t index = 36;
    static constexpr std::string_view tag = "directory_listing";
    static constexpr RecordInfo record_info{"ServerMessage::DirectoryListing", true, true};
    static constexpr auto fields() {
        using R = DirectoryListing;
        return FieldList{req("path", &R::path), opt("parent", &R::parent),
                         req("entries", &R::entries)};
    }
    friend bool operator==(const DirectoryListing&, const DirectoryListing&) = default;
};

// Carries the path alone, without a refreshed listing, so a view of the parent directory has to
// add the entry or ask for the listing again.
struct DirectoryCreated {
    std::string path;
    static constexpr std::size_t index = 37;
    static constexpr std::string_view tag = "directory_created";
    static constexpr RecordInfo record_info{"ServerMessage::DirectoryCreated", true};
    static constexpr auto fields() {
        using R = DirectoryCreated;
        return FieldList{req("path", &R::path)};
    }
    friend bool operator==(const DirectoryCreated&, const DirectoryCreated&) = default;
};

// Has the same single field as ProjectUpdated, so the payload cannot tell a new project from a
// changed one; only the tag or the index (38 against 40) does.
struct ProjectCreated {
    Project project;
    static constexpr std::size_t index = 38;
    static constexpr std::string_view tag = "project_created";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectCreated", true};
    static constexpr auto fields() {
        using R = ProjectCreated;
        return FieldList{req("project", &R::project)};
    }
    friend bool operator==(const ProjectCreated&, const ProjectCreated&) = default;
};

struct ProjectList {
    // Required even when there are no projects: an empty list is a valid answer and differs from a
    // missing field.
    std::vector<Project> projects;
    static constexpr std::size_t index = 39;
    static constexpr std::string_view tag = "project_list";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectList", true};
    static constexpr auto fields() {
        using R = ProjectList;
        return FieldList{req("projects", &R::projects)};
    }
    friend bool operator==(const ProjectList&, const ProjectList&) = default;
};

// Holds the whole project and not a set of changes, so a receiver can replace its stored copy
// without merging.
struct ProjectUpdated {
    Project project;
    static constexpr std::size_t index = 40;
    static constexpr std::string_view tag = "project_updated";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectUpdated", true};
    static constexpr auto fields() {
        using R = ProjectUpdated;
        return FieldList{req("project", &R::project)};
    }
    friend bool operator==(const ProjectUpdated&, const ProjectUpdated&) = default;
};

// Names the project by id only, so a client that wants to show what was deleted must look it up in
// its own data before removing it.
struct ProjectDeleted {
    Uuid project_id;
    static constexpr std::size_t index = 41;
    static constexpr std::string_view tag = "project_deleted";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectDeleted", true};
    static constexpr auto fields() {
        using R = ProjectDeleted;
        return FieldList{req("project_id", &R::project_id)};
    }
    friend bool operator==(const ProjectDeleted&, const ProjectDeleted&) = default;
};

} // namespace zuvo::protocol::msg
