// Session records: what a session's terminal runs, how it runs, which agent drives it, the
// development servers found in it, the custom commands of a node, and the session record itself.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zuvo::protocol {

// How a session runs.
enum class SessionMode { pty, sdk, adopted };
template <> struct EnumTraits<SessionMode> {
    static constexpr std::string_view name = "SessionMode";
    static constexpr std::array<std::string_view, 3> names{"pty", "sdk", "adopted"};
};

// The coding-agent family that runs a session or a chat.
enum class AgentProvider { claude, codex, open_code, open_router };
template <> struct EnumTraits<AgentProvider> {
    static constexpr std::string_view name = "AgentProvider";
    static constexpr std::array<std::string_view, 4> names{"claude", "codex", "open_code",
                                                           "open_router"};
};

// How a URL of a detected development server reaches that server.
enum class DevServerUrlKind { localhost, lan, tailnet };
template <> struct EnumTraits<DevServerUrlKind> {
    static constexpr std::string_view name = "DevServerUrlKind";
    static constexpr std::array<std::string_view, 3> names{"localhost", "lan", "tailnet"};
};

// What a session's terminal runs; the default is the Claude agent.
struct TerminalKind {
    struct Claude {
        static constexpr std::string_view tag = "claude";
        static constexpr RecordInfo record_info{"TerminalKind::Claude", true};
        static constexpr auto fields() { return FieldList<>{}; }
        friend bool operator==(const Claude&, const Claude&) = default;
    };
    struct Shell {
        std::string command;
        // None and an empty list are distinct: none is written as null.
        std::optional<std::vector<std::string>> args;

        static constexpr std::string_view tag = "shell";
        static constexpr RecordInfo record_info{"TerminalKind::Shell", true};
        static constexpr auto fields() {
            return FieldList{req("command", &Shell::command), dflt("args", &Shell::args)};
        }
        friend bool operator==(const Shell&, const Shell&) = default;
    };

    std::variant<Claude, Shell> value;

    static constexpr UnionInfo union_info{"TerminalKind", "type"};
    friend bool operator==(const TerminalKind&, const TerminalKind&) = default;
};

// One address at which a detected development server can be reached.
struct DevServerUrl {
    DevServerUrlKind kind = DevServerUrlKind::localhost;
    std::string url;

    static constexpr RecordInfo record_info{"DevServerUrl"};
    static constexpr auto fields() {
        return FieldList{req("kind", &DevServerUrl::kind), req("url", &DevServerUrl::url)};
    }
    friend bool operator==(const DevServerUrl&, const DevServerUrl&) = default;
};

// A development server found listening inside a session.
struct DevServerInfo {
    std::uint16_t port = 0;
    std::string bound_host;
    std::vector<DevServerUrl> urls;

    static constexpr RecordInfo record_info{"DevServerInfo"};
    static constexpr auto fields() {
        return FieldList{req("port", &DevServerInfo::port),
                         req("bound_host", &DevServerInfo::bound_host),
                         req("urls", &DevServerInfo::urls)};
    }
    friend bool operator==(const DevServerInfo&, const DevServerInfo&) = default;
};

// A custom command that a node offers; a command read without `enabled` is enabled.
struct NodeCommand {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    bool enabled = true;

    static constexpr RecordInfo record_info{"NodeCommand"};
    static constexpr auto fields() {
        return FieldList{req("name", &NodeCommand::name), req("program", &NodeCommand::program),
                         dflt("args", &NodeCommand::args),
                         dflt(
                             "enabled", &NodeCommand::enabled, +[] { return true; })};
    }
    friend bool operator==(const NodeCommand&, const NodeCommand&) = default;
};

// Reads the command list that the user interface hands over for a node: every element as a
// NodeCommand, in order. The first element that cannot be read gives the reader's error text,
// unchanged, and nothing else is read.
Result<std::vector<NodeCommand>>
node_commands_from_values(std::span<const boost::json::value> values);

// One terminal or agent session as the daemon describes it.
struct SessionInfo {
    Uuid id;
    std::optional<std::string> name;
    SessionMode mode = SessionMode::pty;
    std::string working_dir;
    std::optional<std::string> model;
    Timestamp created_at;
    Timestamp last_active;
    std::uint32_t attached_clients = 0;
    std::optional<std::uint32_t> adopted_pid;
    std::optional<Uuid> project_id;
    std::optional<std::string> run_as_user;
    std::optional<std::string> command;
    std::optional<Uuid> node_id;
    TerminalKind kind;
    AgentProvider provider = AgentProvider::claude;
    bool hidden = false;
    std::optional<Uuid> team_id;
    bool is_team_leader = false;
    std::optional<std::string> project_root;
    std::vector<std::string> tags;
    std::optional<DevServerInfo> dev_server;
    std::optional<std::string> claimed_by;
    std::optional<std::string> claim_id;
    std::optional<std::uint16_t> pty_cols;
    std::optional<std::uint16_t> pty_rows;
    std::optional<std::string> terminal_title;
    bool agent_working = false;
    bool awaiting_input = false;
    std::optional<std::string> attention_reason;
    std::optional<std::string> attention_prompt;

    static constexpr RecordInfo record_info{"SessionInfo"};
    static constexpr auto fields() {
        using S = SessionInfo;
        // `name` and `model` are written as null when none; every other optional key is left out.
        return FieldList{req("id", &S::id),
                         opt("name", &S::name),
                         req("mode", &S::mode),
                         req("working_dir", &S::working_dir),
                         opt("model", &S::model),
                         req("created_at", &S::created_at),
                         req("last_active", &S::last_active),
                         req("attached_clients", &S::attached_clients),
                         dflt("adopted_pid", &S::adopted_pid).omit_when_none(),
                         dflt("project_id", &S::project_id).omit_when_none(),
                         dflt("run_as_user", &S::run_as_user).omit_when_none(),
                         dflt("command", &S::command).omit_when_none(),
                         dflt("node_id", &S::node_id).omit_when_none(),
                         dflt("kind", &S::kind),
                         dflt("provider", &S::provider),
                         dflt("hidden", &S::hidden),
                         dflt("team_id", &S::team_id).omit_when_none(),
                         dflt("is_team_leader", &S::is_team_leader),
                         dflt("project_root", &S::project_root).omit_when_none(),
                         dflt("tags", &S::tags).omit_when_empty(),
                         dflt("dev_server", &S::dev_server).omit_when_none(),
                         dflt("claimed_by", &S::claimed_by).omit_when_none(),
                         dflt("claim_id", &S::claim_id).omit_when_none(),
                         dflt("pty_cols", &S::pty_cols).omit_when_none(),
                         dflt("pty_rows", &S::pty_rows).omit_when_none(),
                         dflt("terminal_title", &S::terminal_title).omit_when_none(),
                         dflt("agent_working", &S::agent_working),
                         dflt("awaiting_input", &S::awaiting_input),
                         dflt("attention_reason", &S::attention_reason).omit_when_none(),
                         dflt("attention_prompt", &S::attention_prompt).omit_when_none()};
    }
    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

} // namespace zuvo::protocol
