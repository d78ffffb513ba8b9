// Grammar of the session commands: new, ls, send, attach, kill, adopt, open, tag, export.
#include "grammar/commands.hpp"

namespace zuvo::client {

namespace {
// Declares the arguments of the single-level session commands and reads each parsed result into
// its own commands struct. Every setup function here has a reader of the same suffix, and the two
// agree on argument ids as plain strings. There is no subcommand to choose, so a reader works
// directly on the matches it is given and returns a Commands value in one step. Mandatory or
// defaulted values go through the required lookups, which can fail, while optional ones are passed
// on as possibly absent.
constexpr const char *session_help = "Session ID (UUID)";

// Called first by each command that acts on an existing session, which makes SESSION the first
// positional; a PROMPT or TAG declared later follows it.
void session_arg(CommandBuilder &c) {
    c.positional("session", "SESSION", ValueKind::uuid, session_help).required = true;
}
} // namespace

void setup_new(CommandBuilder &c) {
    // The default lets read_new use required_text without the user having to type --dir.
    c.option("-d,--dir", "dir", "DIR", ValueKind::text, "Working directory for the session")
        .default_value = ".";
    c.option("--name", "name", "NAME", ValueKind::text, "Optional session name");
}

ReadResult<Commands> read_new(const Matches &m) {
    commands::New v;
    ZUVO_TRY(v.dir, m.required_text("dir"));
    v.name = m.text("name");
    return Commands(v);
}

// Takes no arguments, so the matches are left unnamed and the result is always an empty Ls.
ReadResult<Commands> read_ls(const Matches &) {
    return Commands(commands::Ls{});
}

void setup_send(CommandBuilder &c) {
    session_arg(c);
    c.positional("prompt", "PROMPT", ValueKind::text, "The prompt to send").required = true;
    c.flag("--detach", "detach",
           "Inject the prompt and return immediately without streaming the reply. Use when "
           "orchestrating: brief a session, then collect its bounded result later instead of "
           "ingesting its full transcript");
}

// The id is checked as a UUID, while the prompt is kept as the text given.
ReadResult<Commands> read_send(const Matches &m) {
    commands::Send v;
    ZUVO_TRY(v.session, m.required_uuid("session"));
    ZUVO_TRY(v.prompt, m.required_text("prompt"));
    ZUVO_TRY(v.detach, m.flag("detach"));
    return Commands(v);
}

void setup_attach(CommandBuilder &c) {
    session_arg(c);
}

ReadResult<Commands> read_attach(const Matches &m) {
    commands::Attach v;
    ZUVO_TRY(v.session, m.required_uuid("session"));
    return Commands(v);
}

void setup_kill(CommandBuilder &c) {
    session_arg(c);
}

// Reads the same single id as read_attach; only the struct type separates the two requests.
ReadResult<Commands> read_kill(const Matches &m) {
    commands::Kill v;
    ZUVO_TRY(v.session, m.required_uuid("session"));
    return Commands(v);
}

void setup_adopt(CommandBuilder &c) {
    c.long_about("Adopt an already-running Claude Code process into the daemon.\n\n"
                 "If --pid is not provided, running Claude processes are discovered "
                 "automatically and the user is prompted to choose one.");
    c.option("-p,--pid", "pid", "PID", ValueKind::u32,
             "OS process ID of the running Claude process to adopt. If omitted, Claude processes "
             "are discovered and listed for selection");
    c.option("--name", "name", "NAME", ValueKind::text,
             "Optional human-readable name for the adopted session");
    c.option("-d,--dir", "dir", "DIR", ValueKind::text,
             "Working directory to record (informational). Defaults to current directory");
}

// Every option may be missing, so there is nothing here that can fail. --dir has no default,
// unlike in new and open, and its absence is passed on for the consumer to settle.
ReadResult<Commands> read_adopt(const Matches &m) {
    commands::Adopt v;
    // The cast depends on the u32 kind declared in setup_adopt. With a wider kind, 4294967297
    // would wrap to process 1.
    if (auto pid = m.number("pid"))
        v.pid = static_cast<std::uint32_t>(*pid);
    v.name = m.text("name");
    v.dir = m.text("dir");
    return Commands(v);
}

void setup_open(CommandBuilder &c) {
    c.long_about("Open a new interactive shell terminal on the daemon.\n\n"
                 "Sends OpenTerminal to the daemon, then attaches to receive output. Use "
                 "Ctrl+C to detach.");
    c.option("-d,--dir", "dir", "DIR", ValueKind::text, "Working directory for the terminal")
        .default_value = ".";
    // Has no default value because the choice depends on the platform; a missing shell stays
    // absent in Open.
    c.option("-s,--shell", "shell", "SHELL", ValueKind::text,
             "Shell or command to launch (e.g. bash, powershell, cmd, zsh). Defaults to $SHELL on "
             "Unix or powershell.exe on Windows");
    c.option("--name", "name", "NAME", ValueKind::text, "Optional name for this terminal");
}

ReadResult<Commands> read_open(const Matches &m) {
    commands::Open v;
    ZUVO_TRY(v.dir, m.required_text("dir"));
    v.shell = m.text("shell");
    v.name = m.text("name");
    return Commands(v);
}

void setup_tag(CommandBuilder &c) {
    c.long_about("Set tags on a session (replaces all existing tags).\n\n"
                 "Pass no tags to clear all tags on the session.");
    session_arg(c);
    // Collects the words left after SESSION, so it has to be declared last. For tag ID a b the
    // tags are a and b.
    c.rest("tags", "TAG", ValueKind::text, "Tags to set. Pass none to clear all tags");
}

ReadResult<Commands> read_tag(const Matches &m) {
    commands::Tag v;
    ZUVO_TRY(v.session, m.required_uuid("session"));
    // An empty list is a valid request and means clear all tags, so it must not be treated as
    // missing input.
    v.tags = m.texts("tags");
    return Commands(v);
}

void setup_export(CommandBuilder &c) {
    session_arg(c);
    // Bound by reference so that the choices and the default land on the registered option and not
    // on a copy.
    auto &format = c.option("--format", "format", "FORMAT", ValueKind::choice,
                            "Output format: \"text\" (default) prints the transcript as-is; "
                            "\"json\" prints the raw ServerMessage::SessionExport JSON");
    format.choices = {"text", "json"};
    // Must be one of the choices above, and it is what makes the required_text lookup in
    // read_export succeed without --format.
    format.default_value = "text";
}

ReadResult<Commands> read_export(const Matches &m) {
    commands::Export v;
    ZUVO_TRY(v.session, m.required_uuid("session"));
    ZUVO_TRY(v.format, m.required_text("format"));
    return Commands(v);
}

} // namespace zuvo::client
