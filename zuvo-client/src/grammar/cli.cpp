// The root of the grammar: its options and environment bindings, the table of top-level
// commands (name, grammar, reader) in the order of the command list, and `Cli::parse`.
#include "grammar/commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace zuvo::client {

namespace {

struct CommandEntry {
    const char *name;
    SetupFn setup;
    ReadFn read;
};

// One line per top-level command; the order is that of `Commands` and of the help listing.
constexpr CommandEntry command_table[] = {
    {"new", setup_new, read_new},
    {"ls", setup_ls, read_ls},
    {"send", setup_send, read_send},
    {"attach", setup_attach, read_attach},
    {"kill", setup_kill, read_kill},
    {"cluster-status", setup_cluster_status, read_cluster_status},
    {"adopt", setup_adopt, read_adopt},
    {"guide", setup_guide, read_guide},
    {"ps", setup_ps, read_ps},
    {"version", setup_version, read_version},
    {"install", setup_install, read_install},
    {"rename-node", setup_rename_node, read_rename_node},
    {"update", setup_update, read_update},
    {"update-node", setup_update_node, read_update_node},
    {"discover", setup_discover, read_discover},
    {"daemon", setup_daemon, read_daemon},
    {"cert", setup_cert, read_cert},
    {"open", setup_open, read_open},
    {"tag", setup_tag, read_tag},
    {"team", setup_team, read_team},
    {"chat", setup_chat, read_chat},
    {"export", setup_export, read_export},
    {"logs", setup_logs, read_logs},
    {"clients", setup_clients, read_clients},
    {"internal", setup_internal, read_internal},
    {"project", setup_project, read_project},
    {"task", setup_task, read_task},
    {"file", setup_file, read_file},
    {"git", setup_git, read_git},
    {"profile", setup_profile, read_profile},
};
static_assert(std::size(command_table) == std::variant_size_v<Commands>);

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

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Hidden names of top-level commands, which their setup also declares.
constexpr std::pair<const char *, const char *> top_level_aliases[] = {
    {"update-node", "update-daemon"},
};

// The entry of the top-level command that the words plainly name: the first word that is
// neither a root option nor its value. None when in doubt (any other option first, no command,
// an alias).
std::optional<std::size_t> named_command(const std::vector<std::string> &args) {
    static constexpr std::string_view valued[] = {"--host", "--port", "--token", "--nodes",
                                                  "--profile"};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view w = args[i];
        if (w == "--tls")
            continue;
        if (std::find(std::begin(valued), std::end(valued), w) != std::end(valued)) {
            ++i;
            continue;
        }
        if (w.starts_with('-')) {
            const auto eq = w.find('=');
            if (eq != std::string_view::npos &&
                std::find(std::begin(valued), std::end(valued), w.substr(0, eq)) !=
                    std::end(valued))
                continue;
            return std::nullopt;
        }
        for (std::size_t e = 0; e < std::size(command_table); ++e)
            if (w == command_table[e].name)
                return e;
        return std::nullopt;
    }
    return std::nullopt;
}

// The grammar with every top-level command, or with only the one at `only` set up in full and
// the others by their names alone, which is enough to recognise them where they appear.
std::unique_ptr<Grammar> build_grammar(EnvLookup env, std::optional<std::size_t> only) {
    auto g = std::make_unique<Grammar>("zuvo", "Zuvo CLI client", std::move(env));
    g->root().set_version_flag("-V,--version", std::string("zuvo ") + zuvo_version);
    g->spec(g->root()).has_version = true;
    CommandBuilder root = g->root_builder();
    root.group();
    setup_root_options(root);
    for (std::size_t e = 0; e < std::size(command_table); ++e) {
        const auto &entry = command_table[e];
        if (!only || *only == e) {
            entry.setup(root);
            continue;
        }
        auto stub = root.sub(entry.name, "");
        for (const auto &[name, alias] : top_level_aliases)
            if (std::string_view(name) == entry.name)
                stub.alias(alias);
    }
    return g;
}

// Parses against `g`; with `only`, a parse that ends in anything but that command read
// without error is not an answer (none).
std::optional<std::variant<Cli, ParseExit>> parse_with(Grammar &g,
                                                       const std::vector<std::string> &args,
                                                       std::optional<std::size_t> only) {
    auto parsed = parse_matches(g, args);
    if (auto *exit = std::get_if<ParseExit>(&parsed)) {
        if (only)
            return std::nullopt;
        return *exit;
    }
    const Matches &root = std::get<Matches>(parsed);
    std::string prog = args.empty() ? "zuvo" : std::filesystem::path(args[0]).filename().string();
    auto fail = [&](const UsageError &e) -> std::optional<std::variant<Cli, ParseExit>> {
        if (only)
            return std::nullopt;
        return ParseExit{2, "", format_usage_error(g, g.root(), prog, e.message)};
    };

    auto command = chosen_subcommand(root);
    if (!command)
        return fail(command.error());
    for (std::size_t e = 0; e < std::size(command_table); ++e) {
        const auto &entry = command_table[e];
        if ((*command)->name() != entry.name)
            continue;
        if (only && *only != e)
            return std::nullopt;
        auto value = entry.read(**command);
        if (!value)
            return fail(value.error());
        Cli cli;
        cli.command = std::move(*value);
        cli.host = root.text("host");
        if (auto port = root.number("port"))
            cli.port = static_cast<std::uint16_t>(*port);
        cli.token = root.text("token");
        if (root.contains("nodes"))
            cli.nodes = root.texts("nodes");
        auto tls = root.flag("tls");
        if (!tls)
            return fail(tls.error());
        cli.tls = *tls;
        cli.profile = root.text("profile");
        return std::variant<Cli, ParseExit>(std::move(cli));
    }
    return fail(unrecognized_subcommand((*command)->name()));
}

} // namespace

ReadResult<const Matches *> chosen_subcommand(const Matches &group) {
    if (const Matches *sub = group.subcommand())
        return sub;
    return missing_subcommand();
}

std::unique_ptr<Grammar> Cli::grammar(EnvLookup env) {
    return build_grammar(std::move(env), std::nullopt);
}

// Building the whole grammar is most of the start of a short command, so the command the words
// name is first parsed against a grammar that sets up only it; help, version, usage errors and
// anything else that is not a clean read of that command are parsed again in full, so that
// every outcome is the one the whole grammar gives.
std::variant<Cli, ParseExit> Cli::parse(const std::vector<std::string> &args, EnvLookup env) {
    if (const auto only = named_command(args)) {
        auto g = build_grammar(env, only);
        if (auto answer = parse_with(*g, args, only))
            return std::move(*answer);
    }
    auto g = grammar(std::move(env));
    return *parse_with(*g, args, std::nullopt);
}

Cli Cli::parse(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto parsed = parse(args, process_env_lookup);
    if (auto *cli = std::get_if<Cli>(&parsed))
        return std::move(*cli);
    const auto &exit = std::get<ParseExit>(parsed);
    std::cout << exit.out << std::flush;
    std::cerr << exit.err << std::flush;
    std::exit(exit.status);
}

std::optional<std::string> process_env_lookup(const std::string &name) {
    // main() mirrors the KEPMAR_ and ZUVO_ prefixes before parsing, so one name suffices.
    if (const char *v = std::getenv(name.c_str()))
        return std::string(v);
    return std::nullopt;
}

std::string command_path(const Commands &command) {
    std::string path = command_table[command.index()].name;
    auto with = [&](std::string_view sub) { return path + " " + std::string(sub); };
    return std::visit(
        Overloaded{
            [&](const commands::Team &t) { return with(team_action_name(t.action)); },
            [&](const InternalAction &a) {
                static constexpr const char *names[] = {"name-session", "stop", "notify-state"};
                return with(names[a.index()]);
            },
            [&](const commands::Logs &l) {
                static constexpr const char *names[] = {"daemon", "app", "frontend"};
                return with(names[l.source.index()]);
            },
            [&](const commands::Daemon &d) {
                static constexpr const char *names[] = {"get-token", "get-config", "status"};
                return with(names[static_cast<int>(d.action)]);
            },
            [&](const commands::Clients &) { return with("ls"); },
            [&](const commands::Chat &) { return with("mcp"); },
            [&](const commands::Profile &p) {
                static constexpr const char *names[] = {"add", "list", "remove", "use", "show"};
                return with(names[p.action.index()]);
            },
            [&](const commands::Project &p) { return with(project_action_names[p.action.index()]); },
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
            char *value = nullptr;
            if (arg == name && i + 1 < argc)
                value = argv[++i];
            else if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
                value = argv[i] + name.size() + 1;
            if (value) {
                std::memset(value, 'x', std::strlen(value));
                break;
            }
        }
    }
}

} // namespace zuvo::client
