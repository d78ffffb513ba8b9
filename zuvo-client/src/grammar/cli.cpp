// The root of the grammar: its options and environment bindings, the table of top-level
// commands (name, about, grammar, reader) in the order of the command list, and `Cli::parse`.
#include "grammar/commands.hpp"

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace zuvo::client {

namespace {

// Drives parsing from one table whose rows give a command's name, help text, setup function and
// reader. A parse picks the rows that the words mention, builds a grammar with those set up,
// matches the words against it, then finds the chosen command's row by name and lets its reader
// produce the command value. Errors found after matching become a `ParseExit` with status 2; the
// `argc`/`argv` overload is the one that prints and ends the process. `command_path` goes the
// other way, from a parsed value to its name, and relies on the rows standing in the order of the
// `Commands` alternatives.
struct CommandEntry {
    const char *name;
    const char *about; // its line in the command list of `zuvo --help`
    SetupFn setup;     // its arguments and subcommands; none when it has neither
    // Must be set in every row: `Cli::parse` calls it without a null check, unlike `setup`.
    ReadFn read;
    // Null in every row but that of `update-node`, so test it before comparing: a string_view must
    // not be built from a null pointer.
    const char *alias = nullptr; // a hidden second name
};

// One line per top-level command; the order is that of `Commands` and of the help listing.
constexpr CommandEntry command_table[] = {
    {"new", "Create a new Claude session", setup_new, read_new},
    {"ls", "List all sessions", nullptr, read_ls},
    {"send", "Send a prompt to a session and stream the response", setup_send, read_send},
    {"attach", "Attach to a session and stream its output", setup_attach, read_attach},
    {"kill", "Kill a session", setup_kill, read_kill},
    {"cluster-status", "Show cluster status information", nullptr, read_cluster_status},
    {"adopt", "Adopt an already-running Claude Code process into the daemon", setup_adopt,
     read_adopt},
    {"guide", "Print the Zuvo orchestration guide for AI assistants", setup_guide, read_guide},
    {"ps", "List running Claude processes on this machine", nullptr, read_ps},
    {"version", "Show version information for this CLI and the locally installed daemon", nullptr,
     read_version},
    {"install", "Install and configure the zuvod daemon on this machine", setup_install,
     read_install},
    {"rename-node", "Rename a cluster node (change persists permanently to config)",
     setup_rename_node, read_rename_node},
    {"update", "Pull a fresh `zuvo` CLI binary and replace this binary in place", setup_update,
     read_update},
    {"update-node", "Ask a node to self-update from a remote manifest URL", setup_update_node,
     read_update_node, "update-daemon"},
    {"discover", "Discover Zuvo nodes on the Tailscale network", nullptr, read_discover},
    {"daemon", "Manage the local zuvod daemon (read config, check status)", setup_daemon,
     read_daemon},
    {"cert", "Provision a TLS certificate so the HTTPS web client can reach this node", setup_cert,
     read_cert},
    {"open", "Open a new interactive shell terminal on the daemon", setup_open, read_open},
    {"tag", "Set tags on a session (replaces all existing tags)", setup_tag, read_tag},
    {"team", "Manage agent teams (list, inspect, delete)", setup_team, read_team},
    {"chat", "Chat-side tooling. Currently only the agent-facing context MCP server", setup_chat,
     read_chat},
    {"export", "Export a session's full output transcript with metadata", setup_export,
     read_export},
    {"logs", "Fetch diagnostic logs from the daemon, or from a connected Zuvo app", setup_logs,
     read_logs},
    {"clients", "List clients currently connected to the daemon and known cluster nodes",
     setup_clients, read_clients},
    {"internal",
     "Internal hooks. Used by the team-autopilot skill's Claude `Stop` hook; not intended for "
     "direct invocation",
     setup_internal, read_internal},
    {"project", "Manage projects (working directories tracked by the cluster)", setup_project,
     read_project},
    {"task", "Manage scheduled tasks", setup_task, read_task},
    {"file", "Manage files inside a project's working directory", setup_file, read_file},
    {"git", "Run git operations on a project's repository", setup_git, read_git},
    {"profile", "Manage saved connection profiles", setup_profile, read_profile},
};
// Compares the counts only. Two rows swapped against `Commands` would still compile, and
// `command_path` would then give the wrong name.
static_assert(std::size(command_table) == std::variant_size_v<Commands>);

// The second argument of each call is the id under which `Cli::parse` reads the value back, so an
// id changed here has to change there too.
void setup_root_options(CommandBuilder &root) {
    auto &host = root.option("--host", "host", "HOST", ValueKind::text,
                             "Daemon host address. Overrides the active profile");
    host.env = "KEPMAR_HOST";
    auto &port = root.option("--port", "port", "PORT", ValueKind::u16,
                             "Daemon port. Overrides the active profile");
    port.env = "KEPMAR_PORT";
    auto &token = root.option(
        "--token", "token", "TOKEN", ValueKind::text,
        "Auth token. Reads KEPMAR_TOKEN, then ZUVO_TOKEN, if not provided. Not required for "
        "`install` or `ps`. Overrides the active profile. `--help` never prints the live token, "
        "only the name of the variable it is read from");
    token.env = "KEPMAR_TOKEN";
    token.hide_env_value = true;
    auto &nodes = root.option(
        "--nodes", "nodes", "NODES", ValueKind::text,
        "Comma-separated list of cluster node addresses (host:port). When set, the client tries "
        "each node until one succeeds. Overrides --host/--port and the active profile");
    nodes.env = "KEPMAR_NODES";
    nodes.repeatable = true;
    nodes.delimiter = ',';
    root.flag("--tls", "tls", "Use TLS (wss://) when connecting to the daemon").env = "KEPMAR_TLS";
    root.option("--profile", "profile", "PROFILE", ValueKind::text,
                "Named connection profile from ~/.config/zuvo/profiles.toml. Supplies "
                "host/port/token/tls defaults; explicit flags override it. Run `zuvo profile "
                "list` to see saved profiles")
        .env = "KEPMAR_PROFILE";
}

// Options whose values are secrets, at any level of the grammar.
constexpr std::string_view secret_options[] = {"--token", "--remote-token", "--user-secret"};

// Inherits the call operators of several lambdas, so that `std::visit` picks one by overload
// resolution. A lambda for an exact type wins over a `const auto &` one, which therefore serves as
// the fallback.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Which top-level commands a grammar sets up in full, by their place in the table.
using CommandSet = std::bitset<std::size(command_table)>;

// The top-level commands that any of the words names, by name or alias. Only a word that names
// a command can make the parser enter it, so a grammar with these set up in full parses the
// words exactly as the whole grammar does; help of the root lists the others from the table.
CommandSet named_commands(const std::vector<std::string> &args) {
    CommandSet named;
    // Starts at 1 because args[0] is the program path; an empty list simply gives an empty set.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view w = args[i];
        // The value of an option is not told apart from a command: `zuvo --profile ls ps` selects
        // both `ls` and `ps`. A surplus row only costs setup time, while a missed one would make
        // its command unknown to the grammar.
        if (w.empty() || w.front() == '-')
            continue;
        for (std::size_t e = 0; e < std::size(command_table); ++e) {
            const auto &entry = command_table[e];
            // An alias sets the bit of its own row, so `update-daemon` selects `update-node`.
            // Repeated words set the same bit again without effect.
            if (w == entry.name || (entry.alias && w == entry.alias))
                named.set(e);
        }
    }
    return named;
}

// The grammar with the commands in `full` set up (names, arguments, subcommands); the command
// list of the root names every command either way.
std::unique_ptr<Grammar> build_grammar(EnvLookup env, const CommandSet &full) {
    auto g = std::make_unique<Grammar>("zuvo", "Zuvo CLI client", std::move(env));
    g->root().set_version_flag("-V,--version", std::string("zuvo ") + zuvo_version);
    CommandSpec &root_spec = g->spec(g->root());
    root_spec.has_version = true;
    root_spec.listing.reserve(std::size(command_table));
    for (const auto &entry : command_table)
        root_spec.listing.emplace_back(entry.name, entry.about);
    CommandBuilder root = g->root_builder();
    root.group();
    setup_root_options(root);
    for (std::size_t e = 0; e < std::size(command_table); ++e) {
        // A row outside `full` is not added as a subcommand at all; it appears in the listing
        // alone. Bit `e` always stands for row `e` of the table.
        if (!full[e])
            continue;
        const auto &entry = command_table[e];
        auto command = root.sub(entry.name, entry.about);
        if (entry.alias)
            command.alias(entry.alias);
        if (entry.setup)
            entry.setup(command);
    }
    return g;
}

} // namespace

std::variant<Cli, ParseExit> Cli::parse(const std::vector<std::string> &args, Grammar &g) {
    auto parsed = parse_matches(g, args);
    if (auto *exit = std::get_if<ParseExit>(&parsed))
        return *exit;
    const Matches &root = std::get<Matches>(parsed);
    // Only the file name goes into the usage text: `/usr/local/bin/zuvo` becomes `zuvo`. The check
    // for an empty list keeps args[0] from being read when there is none.
    std::string prog = args.empty() ? "zuvo" : std::filesystem::path(args[0]).filename().string();
    // Formats the error against the root command, even when a subcommand's reader raised it. The
    // text goes into the error part and the output part stays empty.
    auto fail = [&](const UsageError &e) -> std::variant<Cli, ParseExit> {
        return ParseExit{2, "", format_usage_error(g, g.root(), prog, e.message)};
    };

    auto command = chosen_subcommand(root);
    if (!command)
        return fail(command.error());
    // Compares with the main name only, so `name()` has to yield `update-node` even when the alias
    // was typed; otherwise the loop ends without a match.
    for (const auto &entry : command_table) {
        if ((*command)->name() != entry.name)
            continue;
        // Runs before the root options are read, so if both the command's values and `--tls` are
        // bad, the command's error is the one reported.
        auto value = entry.read(**command);
        if (!value)
            return fail(value.error());
        Cli cli;
        cli.command = std::move(*value);
        cli.host = root.text("host");
        // The narrowing cast relies on the option being declared as `ValueKind::u16`.
        if (auto port = root.number("port"))
            cli.port = static_cast<std::uint16_t>(*port);
        cli.token = root.text("token");
        // Without this test an absent option could not be told from an empty list; `nodes` stays
        // unset when nothing supplied it.
        if (root.contains("nodes"))
            cli.nodes = root.texts("nodes");
        // Reading a flag can fail, unlike the text reads around it, so its result is checked
        // before use.
        auto tls = root.flag("tls");
        if (!tls)
            return fail(tls.error());
        cli.tls = *tls;
        cli.profile = root.text("profile");
        return cli;
    }
    return fail(unrecognized_subcommand((*command)->name()));
}

// On success the pointer is never null, so callers dereference it directly. It comes from `group`
// and is not a copy of the matches, so keep `group` alive while using it.
ReadResult<const Matches *> chosen_subcommand(const Matches &group) {
    if (const Matches *sub = group.subcommand())
        return sub;
    return missing_subcommand();
}

std::unique_ptr<Grammar> Cli::grammar(EnvLookup env) {
    // `set()` without arguments turns on every bit, which sets up all the rows.
    return build_grammar(std::move(env), CommandSet().set());
}

// Setting up every command is most of the start of a short command, so only the commands that
// the words name are set up.
std::variant<Cli, ParseExit> Cli::parse(const std::vector<std::string> &args, EnvLookup env) {
    // A fresh grammar is built for each call, since a grammar serves one parse.
    auto g = build_grammar(std::move(env), named_commands(args));
    return parse(args, *g);
}

Cli Cli::parse(int argc, char **argv) {
    // Copies the words into strings, so that `hide_secret_arguments` can later overwrite `argv`
    // without changing what was parsed.
    std::vector<std::string> args(argv, argv + argc);
    auto parsed = parse(args, process_env_lookup);
    if (auto *cli = std::get_if<Cli>(&parsed))
        return std::move(*cli);
    const auto &exit = std::get<ParseExit>(parsed);
    // Both streams are flushed before `std::exit`, which does not return and does not destroy the
    // locals of this function.
    std::cout << exit.out << std::flush;
    std::cerr << exit.err << std::flush;
    std::exit(exit.status);
}

std::optional<std::string> process_env_lookup(const std::string &name) {
    // main() mirrors the KEPMAR_ and ZUVO_ prefixes before parsing, so one name suffices.
    if (const char *v = std::getenv(name.c_str()))
        return std::string(v);
    // Reached only when the variable is not set; one that is set but empty is returned as an empty
    // string.
    return std::nullopt;
}

std::string command_path(const Commands &command) {
    // The variant index doubles as the row number: `commands::Ls` is alternative 1, and row 1 is
    // `ls`.
    std::string path = command_table[command.index()].name;
    auto with = [&](std::string_view sub) { return path + " " + std::string(sub); };
    // Every lambda has to return the same type, here std::string. Commands without subcommands
    // reach the last one, which returns a copy of `path`.
    return std::visit(
        Overloaded{
            [&](const commands::Team &t) { return with(team_action_name(t.action)); },
            [&](const InternalAction &a) {
                // Has to follow the order of the `InternalAction` alternatives, which the compiler
                // does not check: `Stop` has index 1 and gives `internal stop`.
                static constexpr const char *names[] = {"name-session", "stop", "notify-state"};
                return with(names[a.index()]);
            },
            [&](const commands::Logs &l) {
                static constexpr const char *names[] = {"daemon", "app", "frontend"};
                return with(names[l.source.index()]);
            },
            [&](const commands::Daemon &d) {
                // Indexed by the enum's value, so it must keep the order of `DaemonAction`:
                // `get_config` is 1 and gives `daemon get-config`.
                static constexpr const char *names[] = {"get-token", "get-config", "status"};
                return with(names[static_cast<int>(d.action)]);
            },
            [&](const commands::Clients &) { return with("ls"); },
            [&](const commands::Chat &) { return with("mcp"); },
            [&](const commands::Profile &p) {
                // Same rule for `ProfileAction`: `Remove` has index 2 and gives `profile remove`.
                static constexpr const char *names[] = {"add", "list", "remove", "use", "show"};
                return with(names[p.action.index()]);
            },
            [&](const commands::Project &p) {
                return with(project_action_names[p.action.index()]);
            },
            [&](const commands::Task &t) { return with(task_action_names[t.action.index()]); },
            [&](const commands::File &f) { return with(file_action_names[f.action.index()]); },
            [&](const commands::Git &g) { return with(git_action_names[g.action.index()]); },
            [&](const auto &) { return path; },
        },
        command);
}

void hide_secret_arguments(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            return;
        for (const std::string_view name : secret_options) {
            // Stays null if no value is found, as with `--token` as the last word. A separate
            // value is consumed with `++i`, so it is not examined as an option itself. In
            // `--token=abc` the name has 7 characters, index 7 is the equals sign and the value
            // starts at 8; requiring that sign keeps longer option names from matching.
            char *value = nullptr;
            if (arg == name && i + 1 < argc)
                value = argv[++i];
            else if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
                value = argv[i] + name.size() + 1;
            if (value) {
                // Writes in place over exactly the value's characters, so `abc` becomes `xxx` and
                // the terminating null survives.
                std::memset(value, 'x', std::strlen(value));
                break;
            }
        }
    }
}

} // namespace zuvo::client
