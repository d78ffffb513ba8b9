// Grammar of the project and file groups.
#include "grammar/commands.hpp"

namespace zuvo::client {

// Declares the arguments of the project and file groups and converts their parsed values into
// ProjectAction and FileAction. Both groups follow one path: the setup function registers
// subcommands, the action_from_matches function picks the chosen one, a private reader fills its
// struct by argument id, and the outer reader wraps the result in Commands. Small helpers pair up
// across the two halves, so that a shape such as project plus path is declared once and read once.
// An id changed on one side must be changed on the other.
void project_id_positional(CommandBuilder &c) {
    c.positional("project_id", "PROJECT_ID", ValueKind::uuid, "Project ID (UUID)").required = true;
}

namespace {

// Expects the matches of the chosen subcommand, not those of the group, because it tests m.name()
// and looks up that subcommand's own arguments.
ReadResult<ProjectAction> project_read(const Matches &m) {
    if (m.name() == "ls")
        return ProjectAction(project_action::Ls{});
    if (m.name() == "new") {
        project_action::New v;
        ZUVO_TRY(v.name, m.required_text("name"));
        ZUVO_TRY(v.dir, m.required_text("dir"));
        v.description = m.text("description");
        // Read as text because --node is declared as text in setup_project; a malformed UUID
        // therefore gets through this step.
        v.node = m.text("node");
        return ProjectAction(v);
    }
    if (m.name() == "get") {
        project_action::Get v;
        ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
        return ProjectAction(v);
    }
    // Apart from the id each field is optional, and a missing option stays without a value. That
    // differs from an empty one: --description "" yields a present, empty string, which the help
    // defines as clearing the description, while leaving the option out yields no value.
    if (m.name() == "update") {
        project_action::Update v;
        ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
        v.name = m.text("name");
        v.dir = m.text("dir");
        v.description = m.text("description");
        v.node = m.text("node");
        return ProjectAction(v);
    }
    if (m.name() == "rm") {
        project_action::Rm v;
        ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
        return ProjectAction(v);
    }
    return unrecognized_subcommand(m.name());
}

// PATH of every file subcommand but ls, with its help.
void file_path(CommandBuilder &c, const char *help) {
    // Used by read, write, touch, mkdir and rm; mv and cp declare FROM and TO through from_to
    // instead.
    c.positional("path", "PATH", ValueKind::text, help).required = true;
}

// Positionals are filled in the order they are declared, so FROM must stay ahead of TO, and
// callers add the project id before both. For mv ID a.txt b.txt, a.txt becomes the source.
void from_to(CommandBuilder &c) {
    c.positional("from", "FROM", ValueKind::text, "Source path (project-relative)").required = true;
    c.positional("to", "TO", ValueKind::text, "Destination path (project-relative)").required =
        true;
}

// Works for a FileAction alternative that has project_id and path and needs nothing else. Read,
// Touch, Mkdir and Rm hold the same fields, so the type T is the sole record of which operation
// was asked for.
template <class T> ReadResult<FileAction> read_path(const Matches &m) {
    T v;
    ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
    ZUVO_TRY(v.path, m.required_text("path"));
    return FileAction(v);
}

// Counterpart of from_to for Mv and Cp; as in read_path, T alone tells a move from a copy.
template <class T> ReadResult<FileAction> read_from_to(const Matches &m) {
    T v;
    ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
    ZUVO_TRY(v.from, m.required_text("from"));
    ZUVO_TRY(v.to, m.required_text("to"));
    return FileAction(v);
}

ReadResult<FileAction> file_read(const Matches &m) {
    const std::string &name = m.name();
    if (name == "ls") {
        file_action::Ls v;
        ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
        // A missing PATH becomes the empty string, which stands for the project root, so consumers
        // of Ls have no separate absent case to handle.
        v.path = m.text("path").value_or("");
        return FileAction(v);
    }
    if (name == "read")
        return read_path<file_action::Read>(m);
    // Spelled out instead of going through read_path because Write also carries the force flag.
    if (name == "write") {
        file_action::Write v;
        ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
        ZUVO_TRY(v.path, m.required_text("path"));
        ZUVO_TRY(v.force, m.flag("force"));
        return FileAction(v);
    }
    if (name == "touch")
        return read_path<file_action::Touch>(m);
    if (name == "mkdir")
        return read_path<file_action::Mkdir>(m);
    if (name == "mv")
        return read_from_to<file_action::Mv>(m);
    if (name == "cp")
        return read_from_to<file_action::Cp>(m);
    if (name == "rm")
        return read_path<file_action::Rm>(m);
    // Reached when a name registered in setup_file has no branch above.
    return unrecognized_subcommand(name);
}

} // namespace

void setup_project(CommandBuilder &c) {
    c.group();
    c.sub("ls", "List all projects");

    // The variable is called create because new is a C++ keyword; the subcommand name is the
    // string.
    auto create = c.sub("new", "Create a new project");
    create.option("-n,--name", "name", "NAME", ValueKind::text, "Project name").required = true;
    create.option("-d,--dir", "dir", "DIR", ValueKind::text, "Working directory for the project")
        .required = true;
    create.option("--description", "description", "DESCRIPTION", ValueKind::text,
                  "Optional description");
    create.option("--node", "node", "NODE", ValueKind::text, "Pin to a specific node UUID");

    auto get = c.sub("get", "Get details of a specific project");
    project_id_positional(get);

    // No option is required, so update with just a project id is accepted and yields an Update
    // whose four optional fields are all without a value.
    auto update = c.sub("update", "Update an existing project");
    project_id_positional(update);
    update.option("--name", "name", "NAME", ValueKind::text, "New name");
    update.option("-d,--dir", "dir", "DIR", ValueKind::text, "New working directory");
    update.option("--description", "description", "DESCRIPTION", ValueKind::text,
                  "New description (pass empty string to clear)");
    update.option("--node", "node", "NODE", ValueKind::text,
                  "Pin to a node UUID (pass empty string to clear)");

    auto rm = c.sub("rm", "Delete a project");
    project_id_positional(rm);
}

// Callable on its own when only the group's action is wanted; read_project adds the Commands
// wrapper.
ReadResult<ProjectAction> project_action_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    return project_read(*sub);
}

ReadResult<Commands> read_project(const Matches &m) {
    ZUVO_TRY(ProjectAction a, project_action_from_matches(m));
    return Commands(commands::Project{a});
}

void setup_file(CommandBuilder &c) {
    constexpr const char *file_help = "File path relative to project root";
    c.group();

    auto ls = c.sub("ls", "List files in a project directory");
    project_id_positional(ls);
    // The one optional positional in this group. It comes after the required project id, so a
    // single word is always taken as the id.
    ls.positional("path", "PATH", ValueKind::text,
                  "Subdirectory path relative to project root (default: root)");

    auto read = c.sub("read", "Print a file's contents to stdout");
    project_id_positional(read);
    file_path(read, file_help);

    // The third argument is the longer help text; it opens with the short description again
    // because it is a complete text of its own.
    auto write = c.sub("write", "Write stdin to a file in the project (overwrites)",
                       "Write stdin to a file in the project (overwrites).\n\n"
                       "Reads content from stdin. Use shell redirection: echo \"hello\" | zuvo "
                       "file write <project-id> src/main.rs");
    project_id_positional(write);
    file_path(write, file_help);
    write.flag("--force", "force", "Skip optimistic-concurrency check and force overwrite");

    auto touch = c.sub("touch", "Create an empty file");
    project_id_positional(touch);
    file_path(touch, file_help);

    auto mkdir = c.sub("mkdir", "Create a directory");
    project_id_positional(mkdir);
    file_path(mkdir, "Directory path relative to project root");

    auto mv = c.sub("mv", "Move or rename a file/directory");
    project_id_positional(mv);
    from_to(mv);

    auto cp = c.sub("cp", "Copy a file/directory");
    project_id_positional(cp);
    from_to(cp);

    auto rm = c.sub("rm", "Delete a file or directory (directories are removed recursively)");
    project_id_positional(rm);
    file_path(rm, "Path to delete (project-relative)");
}

ReadResult<FileAction> file_action_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    return file_read(*sub);
}

// A failure in choosing or reading the subcommand is handed on, so a Commands value is built only
// from a complete FileAction.
ReadResult<Commands> read_file(const Matches &m) {
    ZUVO_TRY(FileAction a, file_action_from_matches(m));
    return Commands(commands::File{a});
}

} // namespace zuvo::client
