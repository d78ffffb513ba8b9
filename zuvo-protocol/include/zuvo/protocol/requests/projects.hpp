// Requests about projects: create, list, change and delete.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <map>
#include <optional>
#include <string>

namespace zuvo::protocol::request {

// Describes the life cycle of a project as four plain messages, each made of data members, a tag
// and a fields() list that maps wire keys to members. Creating needs a name and a working
// directory, while updating and deleting address an existing project by its Uuid. The create and
// update requests cover the same settings but treat them differently: the first has required
// fields, the second makes each setting optional.
struct CreateProject {
    std::string name;
    std::optional<std::string> description;
    std::string working_dir;
    std::optional<std::string> node_id; // as text
    // Required, so a project without entries sends an empty map rather than null. A std::map holds
    // one value per key.
    std::map<std::string, std::string> run_as_users;
    std::optional<std::string> default_shell;
    static constexpr std::string_view tag = "create_project";
    static constexpr RecordInfo record_info{"ClientMessage::CreateProject", true};
    static constexpr auto fields() {
        using R = CreateProject;
        return FieldList{req("name", &R::name),
                         opt("description", &R::description),
                         req("working_dir", &R::working_dir),
                         opt("node_id", &R::node_id),
                         req("run_as_users", &R::run_as_users),
                         opt("default_shell", &R::default_shell)};
    }
    friend bool operator==(const CreateProject&, const CreateProject&) = default;
};

struct ListProjects {
    static constexpr std::string_view tag = "list_projects";
    static constexpr RecordInfo record_info{"ClientMessage::ListProjects", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListProjects&, const ListProjects&) = default;
};

// Changes a project; a field left none is written as null and stays as it is.
struct UpdateProject {
    Uuid project_id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> working_dir;
    std::optional<std::string> node_id;
    // Optional around a map because none and empty differ: none keeps the stored entries, while an
    // empty map is itself a new value.
    std::optional<std::map<std::string, std::string>> run_as_users;
    std::optional<std::string> default_shell;
    static constexpr std::string_view tag = "update_project";
    static constexpr RecordInfo record_info{"ClientMessage::UpdateProject", true};
    static constexpr auto fields() {
        using R = UpdateProject;
        // To change only the name, set name and leave the rest: the message then has the new name
        // and null for the other five settings.
        return FieldList{req("project_id", &R::project_id),
                         opt("name", &R::name),
                         opt("description", &R::description),
                         opt("working_dir", &R::working_dir),
                         opt("node_id", &R::node_id),
                         opt("run_as_users", &R::run_as_users),
                         opt("default_shell", &R::default_shell)};
    }
    friend bool operator==(const UpdateProject&, const UpdateProject&) = default;
};

struct DeleteProject {
    Uuid project_id;
    static constexpr std::string_view tag = "delete_project";
    static constexpr RecordInfo record_info{"ClientMessage::DeleteProject", true};
    static constexpr auto fields() {
        using R = DeleteProject;
        return FieldList{req("project_id", &R::project_id)};
    }
    friend bool operator==(const DeleteProject&, const DeleteProject&) = default;
};

} // namespace zuvo::protocol::request
