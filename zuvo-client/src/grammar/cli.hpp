// The parsed command line of `zuvo`: `Cli` with its root options and one `Commands` value,
// one struct per command (and per subcommand of each group), each field named after the
// argument id that fills it.
#pragma once

#include "grammar/grammar.hpp"
#include "grammar/resources.hpp"

#include <zuvo/protocol/team.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zuvo::client {

// ---- the --agent value ----------------------------------------------------------------------

enum class AgentKindArg { claude, codex, opencode, openrouter, copilot, llama, custom };

// Spellings in the order of the possible-values list.
inline const std::vector<std::string> &agent_kind_names() {
    static const std::vector<std::string> names{"claude",  "codex", "opencode", "openrouter",
                                                "copilot", "llama", "custom"};
    return names;
}
AgentKindArg agent_kind_from_name(const std::string &checked_name);

// The agent a team request carries, from --agent, --model, --custom-cmd and the extra
// arguments: an empty list gives no `args`; a named agent drops the custom command and
// `custom` drops the model. `custom` without a command is a broken precondition (the grammar
// requires --custom-cmd with it) and throws std::logic_error.
protocol::TeamAgent to_agent(AgentKindArg kind, std::optional<std::string> model,
                             std::optional<std::string> custom_cmd, std::vector<std::string> args);

// ---- group actions ----------------------------------------------------------------------------

namespace log_source {
struct Daemon {
    std::uint32_t lines = 500;
    std::optional<std::string> node;
    friend bool operator==(const Daemon &, const Daemon &) = default;
};
struct App {
    std::string client;
    std::uint32_t lines = 500;
    friend bool operator==(const App &, const App &) = default;
};
struct Frontend {
    std::string client;
    std::uint32_t lines = 1500;
    friend bool operator==(const Frontend &, const Frontend &) = default;
};
} // namespace log_source
using LogSource = std::variant<log_source::Daemon, log_source::App, log_source::Frontend>;

enum class ClientsAction { ls };
enum class DaemonAction { get_token, get_config, status };
enum class ChatAction { mcp };

namespace profile_action {
struct Add {
    std::string name;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> token;
    bool tls = false;
    std::optional<std::vector<std::string>> nodes;
    bool token_stdin = false; // read the token from the first line of standard input
    friend bool operator==(const Add &, const Add &) = default;
};
struct List {
    friend bool operator==(const List &, const List &) = default;
};
struct Remove {
    std::string name;
    friend bool operator==(const Remove &, const Remove &) = default;
};
struct Use {
    std::string name;
    friend bool operator==(const Use &, const Use &) = default;
};
struct Show {
    std::optional<std::string> name;
    friend bool operator==(const Show &, const Show &) = default;
};
} // namespace profile_action
using ProfileAction =
    std::variant<profile_action::Add, profile_action::List, profile_action::Remove,
                 profile_action::Use, profile_action::Show>;

namespace internal_action {
struct NameSession {
    std::string name;
    std::optional<Uuid> session_id;
    friend bool operator==(const NameSession &, const NameSession &) = default;
};
struct Stop {
    std::optional<Uuid> team_id;
    std::optional<Uuid> session_id;
    std::optional<std::filesystem::path> transcript;
    bool failure = false;
    friend bool operator==(const Stop &, const Stop &) = default;
};
struct NotifyState {
    bool waiting = false;
    bool idle = false;
    std::optional<std::string> reason;
    std::optional<std::string> prompt;
    std::optional<Uuid> session_id;
    friend bool operator==(const NotifyState &, const NotifyState &) = default;
};
} // namespace internal_action
using InternalAction =
    std::variant<internal_action::NameSession, internal_action::Stop, internal_action::NotifyState>;

namespace team_action {
struct Ls {
    bool json = false;
    friend bool operator==(const Ls &, const Ls &) = default;
};
struct Get {
    Uuid team_id;
    bool json = false;
    friend bool operator==(const Get &, const Get &) = default;
};
struct Create {
    std::string name;
    std::string working_dir = ".";
    AgentKindArg agent = AgentKindArg::claude;
    std::optional<std::string> model;
    std::optional<std::string> custom_cmd;
    std::vector<std::string> args;
    std::optional<Uuid> project_id;
    bool headless = false;
    std::optional<std::string> permission_mode;
    std::optional<Uuid> node_id;
    friend bool operator==(const Create &, const Create &) = default;
};
struct SpawnWorker {
    Uuid team_id;
    std::string working_dir = ".";
    std::optional<std::string> name;
    AgentKindArg agent = AgentKindArg::claude;
    std::optional<std::string> model;
    std::optional<std::string> role;
    std::optional<std::string> tier;
    std::optional<std::string> custom_cmd;
    std::vector<std::string> args;
    friend bool operator==(const SpawnWorker &, const SpawnWorker &) = default;
};
struct Delete {
    Uuid team_id;
    friend bool operator==(const Delete &, const Delete &) = default;
};
struct Handoff {
    Uuid team_id;
    std::optional<std::string> name;
    std::string prompt;
    std::optional<std::string> working_dir;
    AgentKindArg agent = AgentKindArg::claude;
    std::optional<std::string> model;
    std::optional<std::string> role;
    std::optional<std::string> tier;
    std::optional<std::string> custom_cmd;
    std::optional<std::uint64_t> timeout; // seconds
    friend bool operator==(const Handoff &, const Handoff &) = default;
};
struct Assign {
    Uuid team_id;
    std::optional<std::string> name;
    std::string prompt;
    std::optional<std::string> working_dir;
    AgentKindArg agent = AgentKindArg::claude;
    std::optional<std::string> model;
    std::optional<std::string> role;
    std::optional<std::string> tier;
    std::optional<std::string> custom_cmd;
    friend bool operator==(const Assign &, const Assign &) = default;
};
struct Send {
    Uuid team_id;
    std::optional<Uuid> to;
    bool broadcast = false;
    std::string message;
    std::optional<Uuid> from;
    friend bool operator==(const Send &, const Send &) = default;
};
struct Inbox {
    Uuid team_id;
    std::optional<Uuid> session;
    std::optional<std::uint64_t> since;
    bool watch = false;
    friend bool operator==(const Inbox &, const Inbox &) = default;
};
struct Workers {
    Uuid team_id;
    bool json = false;
    friend bool operator==(const Workers &, const Workers &) = default;
};
struct Roster {
    Uuid team_id;
    bool json = false;
    friend bool operator==(const Roster &, const Roster &) = default;
};
struct Merge {
    Uuid team_id;
    std::vector<Uuid> workers;
    std::optional<std::string> target_branch;
    bool apply = false;
    friend bool operator==(const Merge &, const Merge &) = default;
};
struct Report {
    Uuid team_id;
    bool success = false;
    bool failure = false;
    std::optional<std::string> result;
    std::optional<Uuid> session;
    friend bool operator==(const Report &, const Report &) = default;
};
struct Summary {
    Uuid team_id;
    std::optional<std::string> result;
    friend bool operator==(const Summary &, const Summary &) = default;
};
struct RefreshContext {
    Uuid team_id;
    std::optional<std::string> carryover;
    friend bool operator==(const RefreshContext &, const RefreshContext &) = default;
};
struct Models {
    std::optional<std::string> provider;
    bool refresh = false;
    bool json = false;
    friend bool operator==(const Models &, const Models &) = default;
};
struct Wait {
    Uuid team_id;
    std::optional<std::vector<Uuid>> for_workers;
    std::optional<std::uint64_t> timeout; // seconds
    std::optional<Uuid> wait_id;
    friend bool operator==(const Wait &, const Wait &) = default;
};
struct Status {
    friend bool operator==(const Status &, const Status &) = default;
};
struct Mcp {
    friend bool operator==(const Mcp &, const Mcp &) = default;
};
} // namespace team_action
using TeamAction =
    std::variant<team_action::Ls, team_action::Get, team_action::Create, team_action::SpawnWorker,
                 team_action::Delete, team_action::Handoff, team_action::Assign, team_action::Send,
                 team_action::Inbox, team_action::Workers, team_action::Roster, team_action::Merge,
                 team_action::Report, team_action::Summary, team_action::RefreshContext,
                 team_action::Models, team_action::Wait, team_action::Status, team_action::Mcp>;

// ---- top-level commands -----------------------------------------------------------------------

namespace commands {
#define ZUVO_UNIT_COMMAND(Name)                                                                    \
    struct Name {                                                                                  \
        friend bool operator==(const Name &, const Name &) = default;                              \
    }
struct New {
    std::string dir = ".";
    std::optional<std::string> name;
    friend bool operator==(const New &, const New &) = default;
};
ZUVO_UNIT_COMMAND(Ls);
struct Send {
    Uuid session;
    std::string prompt;
    bool detach = false;
    friend bool operator==(const Send &, const Send &) = default;
};
struct Attach {
    Uuid session;
    friend bool operator==(const Attach &, const Attach &) = default;
};
struct Kill {
    Uuid session;
    friend bool operator==(const Kill &, const Kill &) = default;
};
ZUVO_UNIT_COMMAND(ClusterStatus);
struct Adopt {
    std::optional<std::uint32_t> pid;
    std::optional<std::string> name;
    std::optional<std::string> dir;
    friend bool operator==(const Adopt &, const Adopt &) = default;
};
ZUVO_UNIT_COMMAND(Guide);
ZUVO_UNIT_COMMAND(Ps);
ZUVO_UNIT_COMMAND(Version);
struct Install {
    bool non_interactive = false;
    std::optional<std::string> name;
    bool json = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> bind;
    std::optional<std::string> user_secret; // from the option or its environment variable
    bool user_secret_stdin = false;         // read it from the first line of standard input
    friend bool operator==(const Install &, const Install &) = default;
};
struct RenameNode {
    std::string node_id; // checked as a UUID by the command body, after connecting
    std::string name;
    friend bool operator==(const RenameNode &, const RenameNode &) = default;
};
struct Update {
    std::optional<std::string> from;
    std::optional<std::string> channel;
    std::optional<std::string> remote_token;
    std::optional<std::string> confirm_unsigned; // the SHA-256 of the unsigned build agreed to
    friend bool operator==(const Update &, const Update &) = default;
};
struct UpdateNode {
    std::optional<std::string> from;
    std::optional<std::string> channel;
    std::optional<std::string> remote_token;
    bool refresh_artifacts = false;
    friend bool operator==(const UpdateNode &, const UpdateNode &) = default;
};
ZUVO_UNIT_COMMAND(Discover);
struct Daemon {
    DaemonAction action;
    friend bool operator==(const Daemon &, const Daemon &) = default;
};
struct Cert {
    std::optional<std::string> name;
    bool restart = false;
    std::optional<std::filesystem::path> config;
    friend bool operator==(const Cert &, const Cert &) = default;
};
struct Open {
    std::string dir = ".";
    std::optional<std::string> shell;
    std::optional<std::string> name;
    friend bool operator==(const Open &, const Open &) = default;
};
struct Tag {
    Uuid session;
    std::vector<std::string> tags;
    friend bool operator==(const Tag &, const Tag &) = default;
};
struct Team {
    TeamAction action;
    friend bool operator==(const Team &, const Team &) = default;
};
struct Chat {
    ChatAction action;
    friend bool operator==(const Chat &, const Chat &) = default;
};
struct Export {
    Uuid session;
    std::string format = "text";
    friend bool operator==(const Export &, const Export &) = default;
};
struct Logs {
    LogSource source;
    friend bool operator==(const Logs &, const Logs &) = default;
};
struct Clients {
    ClientsAction action;
    friend bool operator==(const Clients &, const Clients &) = default;
};
struct Project {
    ProjectAction action;
    friend bool operator==(const Project &, const Project &) = default;
};
struct Task {
    TaskAction action;
    friend bool operator==(const Task &, const Task &) = default;
};
struct File {
    FileAction action;
    friend bool operator==(const File &, const File &) = default;
};
struct Git {
    GitOpsAction action;
    friend bool operator==(const Git &, const Git &) = default;
};
struct Profile {
    ProfileAction action;
    friend bool operator==(const Profile &, const Profile &) = default;
};
#undef ZUVO_UNIT_COMMAND
} // namespace commands

// One alternative per top-level command, in the order of the command list.
using Commands =
    std::variant<commands::New, commands::Ls, commands::Send, commands::Attach, commands::Kill,
                 commands::ClusterStatus, commands::Adopt, commands::Guide, commands::Ps,
                 commands::Version, commands::Install, commands::RenameNode, commands::Update,
                 commands::UpdateNode, commands::Discover, commands::Daemon, commands::Cert,
                 commands::Open, commands::Tag, commands::Team, commands::Chat, commands::Export,
                 commands::Logs, commands::Clients, InternalAction, commands::Project,
                 commands::Task, commands::File, commands::Git, commands::Profile>;

// ---- readers of the groups (each file that builds a group provides its reader) ---------------

ReadResult<LogSource> log_source_from_matches(const Matches &group);
ReadResult<ClientsAction> clients_action_from_matches(const Matches &group);
ReadResult<DaemonAction> daemon_action_from_matches(const Matches &group);
ReadResult<ChatAction> chat_action_from_matches(const Matches &group);
ReadResult<ProfileAction> profile_action_from_matches(const Matches &group);
ReadResult<TeamAction> team_action_from_matches(const Matches &group);
ReadResult<InternalAction> internal_action_from_matches(const Matches &group);
ReadResult<ProjectAction> project_action_from_matches(const Matches &group);
ReadResult<TaskAction> task_action_from_matches(const Matches &group);
ReadResult<FileAction> file_action_from_matches(const Matches &group);
ReadResult<GitOpsAction> git_ops_action_from_matches(const Matches &group);

// ---- the parsed command line ----------------------------------------------------------------

inline constexpr const char *zuvo_version = "1.14.2";

struct Cli {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> token;
    std::optional<std::vector<std::string>> nodes;
    bool tls = false;
    std::optional<std::string> profile;
    Commands command;

    // The complete grammar; environment bindings are looked up through `env`.
    static std::unique_ptr<Grammar> grammar(EnvLookup env);
    // Parses `args` (args[0] is the program path): the command line, or how the process ends.
    static std::variant<Cli, ParseExit> parse(const std::vector<std::string> &args, EnvLookup env);
    // Parses `args` against `g`, which serves one parse; `parse` above sets up only the commands
    // the words name and must answer as this does with the complete grammar.
    static std::variant<Cli, ParseExit> parse(const std::vector<std::string> &args, Grammar &g);
    // Parses the process arguments; prints and exits on help, version and usage errors.
    static Cli parse(int argc, char **argv);

    friend bool operator==(const Cli &, const Cli &) = default;
};

// Overwrites the values of secret options (tokens, the user secret) in the process's own
// argument memory, so that the process list (/proc/PID/cmdline, ps) does not show them; call it
// after parsing, which keeps its own copies. Words after "--" are left alone.
void hide_secret_arguments(int argc, char **argv);

// The environment as the grammar reads it at process start.
std::optional<std::string> process_env_lookup(const std::string &name);

// The subcommand name of a team action ("spawn-worker").
std::string_view team_action_name(const TeamAction &action);

// The name under which a parsed command is known: "ls", "team spawn-worker", "internal stop".
std::string command_path(const Commands &command);

} // namespace zuvo::client
