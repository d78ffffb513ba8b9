/*
 * Checks how command lines and environment variables become typed commands, or an exit with a
 * status and texts for stdout and stderr. Most tests describe a line as text, split it with
 * `words` and parse it in process through `run`, whose environment is a map, so the variables of
 * the calling shell play no part. Tables of lines go through `expect_commands` when they must
 * parse and through `expect_usage_errors` when they must not. Other tests compare the parser with
 * the complete grammar, call single readers directly, or start the built program to see its real
 * exit status and output.
 */
#include "dispatch.hpp"
#include "grammar/cli.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace zuvo::client {
namespace cli_test {

using Env = std::map<std::string, std::string>;

// Puts a program path in front, because the parser takes the whole argument list, and returns
// either the parsed command line or the exit it asks for.
std::variant<Cli, ParseExit> run(const std::vector<std::string> &words, const Env &env = {}) {
    std::vector<std::string> args{"/usr/local/bin/zuvo"};
    args.insert(args.end(), words.begin(), words.end());
    return Cli::parse(args, [env](const std::string &name) -> std::optional<std::string> {
        auto it = env.find(name);
        // A variable missing from the map is nullopt, while one set to "" is an empty string. The
        // parser treats the two differently, and several cases below rely on that.
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
}

// Splits at spaces; enough for the command lines below.
std::vector<std::string> words(const std::string &line) {
    // There is no quoting, and runs of blanks count as one separator. Arguments that are empty or
    // contain a space must be given to `run` as a list instead.
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Uses EXPECT because an ASSERT would return without a value, which a function returning Uuid does
// not allow. A bad text is reported and the caller goes on with a default Uuid.
Uuid uuid(const char *text) {
    auto r = parse_uuid_arg(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : Uuid{};
}

// Two digits for each byte, so leading zeros are kept and the text can be compared with a 32-digit
// string.
std::string hex(const Uuid &u) {
    std::string out;
    for (auto b : u.bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

// T and S differ in every group, so a command that stored one UUID in the other's field would not
// compare equal.
constexpr const char *T = "11111111-2222-3333-4444-555555555555";
constexpr const char *S = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// The expected command is compared as a whole, so fields that a line does not mention are checked
// too, against their default values.
struct Case {
    std::string line;
    Env env;
    Commands expected;
};

// An ASSERT that fails here leaves this helper and skips the remaining rows, but the calling test
// goes on. The trace names the command line, since the reported source line is the same for each
// row.
void expect_commands(const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto r = run(words(c.line), c.env);
        // The text after << is evaluated only when the check fails, and then the result holds a
        // ParseExit. Evaluated on success, std::get would throw.
        ASSERT_TRUE(std::holds_alternative<Cli>(r)) << std::get<ParseExit>(r).err;
        // Compares with == inside EXPECT_TRUE and prints the command path. If the path looks
        // right, the difference is in one of the command's fields.
        EXPECT_TRUE(std::get<Cli>(r).command == c.expected)
            << command_path(std::get<Cli>(r).command);
    }
}

// Each line is a usage error: status 2, nothing on stdout, the report on stderr.
void expect_usage_errors(const std::vector<std::pair<std::string, Env>> &cases) {
    for (const auto &[line, env] : cases) {
        SCOPED_TRACE(line);
        auto r = run(words(line), env);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(r));
        const auto &e = std::get<ParseExit>(r);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.out, "");
        // rfind limited to position 0 tests for a prefix: it gives 0 on a match and npos
        // otherwise. The same idiom is used in the tests below.
        EXPECT_EQ(e.err.rfind("error: ", 0), 0u) << e.err;
        EXPECT_NE(e.err.find("\nUsage: zuvo"), std::string::npos) << e.err;
    }
}


TEST(CliRoot, OptionsAndEnvironmentBindings) {
    // The optional fields tell an option that was not given from one given as empty or zero. The
    // tls field has no such third state and is false when nothing sets it.
    struct RootCase {
        std::string line;
        Env env;
        std::optional<std::string> host;
        std::optional<std::uint16_t> port;
        std::optional<std::vector<std::string>> nodes;
        bool tls;
        std::optional<std::string> token;
    };
    using V = std::vector<std::string>;
    // An option on the command line beats its variable. For nodes it replaces the whole list:
    // --nodes c:3 with a:1,b:2 in the environment gives just c:3. Repeated --nodes options do add
    // up, so a:1,b:2 and then c:3 gives three entries. --tls wins over a variable that says false.
    // An empty host variable is kept as "", and port 0 is accepted.
    const RootCase cases[] = {
        {"ls", {}, {}, {}, {}, false, {}},
        {"--host h --port 0 ls", {}, "h", 0, {}, false, {}},
        {"--nodes a:1,b:2 --nodes c:3 ls", {}, {}, {}, V{"a:1", "b:2", "c:3"}, false, {}},
        {"ls", {{"KEPMAR_NODES", "a:1,b:2"}}, {}, {}, V{"a:1", "b:2"}, false, {}},
        {"--nodes c:3 ls", {{"KEPMAR_NODES", "a:1,b:2"}}, {}, {}, V{"c:3"}, false, {}},
        {"ls", {{"KEPMAR_TLS", "true"}}, {}, {}, {}, true, {}},
        {"ls", {{"KEPMAR_TLS", "false"}}, {}, {}, {}, false, {}},
        {"--tls ls", {{"KEPMAR_TLS", "false"}}, {}, {}, {}, true, {}},
        {"ls", {{"KEPMAR_HOST", ""}, {"KEPMAR_PORT", "9178"}}, "", 9178, {}, false, {}},
        {"--host cli ls", {{"KEPMAR_HOST", "env"}}, "cli", {}, {}, false, {}},
        {"ls", {{"KEPMAR_TOKEN", "t0k"}}, {}, {}, {}, false, "t0k"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto r = run(words(c.line), c.env);
        ASSERT_TRUE(std::holds_alternative<Cli>(r)) << std::get<ParseExit>(r).err;
        const Cli &cli = std::get<Cli>(r);
        EXPECT_EQ(cli.host, c.host);
        EXPECT_EQ(cli.port, c.port);
        EXPECT_EQ(cli.nodes, c.nodes);
        EXPECT_EQ(cli.tls, c.tls);
        EXPECT_EQ(cli.token, c.token);
        EXPECT_TRUE(std::holds_alternative<commands::Ls>(cli.command));
    }
}

TEST(CliRoot, UsageErrors) {
    // Root options must come before the command, so `ls --host x` fails although `--host x ls` is
    // fine. The tls variable takes the words true and false but not 1, yes or an empty text, while
    // the --tls flag takes no value at all. An empty port variable is an error because it is not a
    // number, unlike an empty host. Unlike --nodes, --host may not be repeated.
    expect_usage_errors({
        {"--host x", {}},
        {"ls --host x", {}},
        {"ls --version", {}},
        {"ls extra", {}},
        {"bogus", {}},
        {"--port 65536 ls", {}},
        {"ls", {{"KEPMAR_PORT", "70000"}}},
        {"ls", {{"KEPMAR_PORT", ""}}},
        {"ls", {{"KEPMAR_TLS", "1"}}},
        {"ls", {{"KEPMAR_TLS", "yes"}}},
        {"ls", {{"KEPMAR_TLS", ""}}},
        {"--tls=false ls", {}},
        {"--host a --host b ls", {}},
    });
    // A bad value from the environment is reported under the option it stands for, and the message
    // gives the accepted range, which 70000 exceeds.
    auto r = run(words("ls"), {{"KEPMAR_PORT", "70000"}});
    EXPECT_NE(std::get<ParseExit>(r).err.find(
                  "invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535"),
              std::string::npos);
}

TEST(CliRoot, NoArgumentsPrintsRootHelpOnStderr) {
    auto r = run({});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(r));
    auto e = std::get<ParseExit>(r);
    // With nothing to run, the help is the answer to a mistake. It goes to stderr with status 2,
    // unlike help that was asked for.
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err.rfind("Zuvo CLI client\n\nUsage: zuvo [OPTIONS] <COMMAND>\n", 0), 0u);

    // A root value from the environment counts as an argument: then a command is missing.
    auto with_env = std::get<ParseExit>(run({}, {{"KEPMAR_HOST", "h"}}));
    EXPECT_EQ(with_env.status, 2);
    EXPECT_EQ(with_env.err.rfind("error: a subcommand is required but one was not provided", 0),
              0u);
}

TEST(CliRoot, VersionAndHelpGoToStdout) {
    auto v = std::get<ParseExit>(run({"--version"}));
    EXPECT_EQ(v.status, 0);
    // The version text is fixed here and again in the test that starts the program, so both must
    // change with the version number.
    EXPECT_EQ(v.out, "zuvo 1.14.2\n");
    EXPECT_EQ(v.err, "");

    // The word help works before or after a group name, and each of these forms ends with status 0
    // and writes to stdout only.
    for (const char *line : {"--help", "-h", "help", "team help create", "help team create"}) {
        SCOPED_TRACE(line);
        auto h = std::get<ParseExit>(run(words(line)));
        EXPECT_EQ(h.status, 0);
        EXPECT_FALSE(h.out.empty());
        EXPECT_EQ(h.err, "");
    }
    // `help` followed by a command path must give the same text as that command's own --help.
    EXPECT_EQ(std::get<ParseExit>(run(words("help team create"))).out,
              std::get<ParseExit>(run(words("team create --help"))).out);
    // An unknown name after help is a usage error and does not fall back to the group's help.
    EXPECT_EQ(std::get<ParseExit>(run(words("help team nope"))).status, 2);
}

TEST(CliHelp, RootHelpShowsBindingsButNeverTheToken) {
    auto h = std::get<ParseExit>(
        run({"--help"}, {{"KEPMAR_HOST", "box.example"}, {"KEPMAR_TOKEN", "s3cr3t-token"}}));
    // The text is compared exactly, so a new command or option, another order or a changed column
    // width has to be repeated here. The host variable is shown with its value and unset variables
    // with nothing after the equals sign. The token variable appears by name alone, although this
    // call sets it.
    const std::string expected =
        R"(Zuvo CLI client

Usage: zuvo [OPTIONS] <COMMAND>

Commands:
  new                      Create a new Claude session
  ls                       List all sessions
  send                     Send a prompt to a session and stream the response
  attach                   Attach to a session and stream its output
  kill                     Kill a session
  cluster-status           Show cluster status information
  adopt                    Adopt an already-running Claude Code process into the daemon
  guide                    Print the Zuvo orchestration guide for AI assistants
  ps                       List running Claude processes on this machine
  version                  Show version information for this CLI and the locally installed daemon
  install                  Install and configure the zuvod daemon on this machine
  rename-node              Rename a cluster node (change persists permanently to config)
  update                   Pull a fresh `zuvo` CLI binary and replace this binary in place
  update-node              Ask a node to self-update from a remote manifest URL
  discover                 Discover Zuvo nodes on the Tailscale network
  daemon                   Manage the local zuvod daemon (read config, check status)
  cert                     Provision a TLS certificate so the HTTPS web client can reach this node
  open                     Open a new interactive shell terminal on the daemon
  tag                      Set tags on a session (replaces all existing tags)
  team                     Manage agent teams (list, inspect, delete)
  chat                     Chat-side tooling. Currently only the agent-facing context MCP server
  export                   Export a session's full output transcript with metadata
  logs                     Fetch diagnostic logs from the daemon, or from a connected Zuvo app
  clients                  List clients currently connected to the daemon and known cluster nodes
  internal                 Internal hooks. Used by the team-autopilot skill's Claude `Stop` hook; not intended for direct invocation
  project                  Manage projects (working directories tracked by the cluster)
  task                     Manage scheduled tasks
  file                     Manage files inside a project's working directory
  git                      Run git operations on a project's repository
  profile                  Manage saved connection profiles
  help                     Print this message or the help of the given subcommand(s)

Options:
      --host <HOST>        Daemon host address. Overrides the active profile [env: KEPMAR_HOST=box.example]
      --port <PORT>        Daemon port. Overrides the active profile [env: KEPMAR_PORT=]
      --token <TOKEN>      Auth token. Reads KEPMAR_TOKEN, then ZUVO_TOKEN, if not provided. Not required for `install` or `ps`. Overrides the active profile. `--help` never prints the live token, only the name of the variable it is read from [env: KEPMAR_TOKEN]
      --nodes <NODES>      Comma-separated list of cluster node addresses (host:port). When set, the client tries each node until one succeeds. Overrides --host/--port and the active profile [env: KEPMAR_NODES=]
      --tls                Use TLS (wss://) when connecting to the daemon [env: KEPMAR_TLS=]
      --profile <PROFILE>  Named connection profile from ~/.config/zuvo/profiles.toml. Supplies host/port/token/tls defaults; explicit flags override it. Run `zuvo profile list` to see saved profiles [env: KEPMAR_PROFILE=]
  -h, --help               Print help
  -V, --version            Print version
)";
    EXPECT_EQ(h.out, expected);

    // The update token belongs to a subcommand, and the same rule is checked there: the variable
    // is named and its value does not appear.
    auto update =
        std::get<ParseExit>(run(words("update --help"), {{"KEPMAR_UPDATE_TOKEN", "upd-s3cr3t"}}));
    EXPECT_NE(update.out.find("[env: KEPMAR_UPDATE_TOKEN]"), std::string::npos);
    EXPECT_EQ(update.out.find("upd-s3cr3t"), std::string::npos);
}

TEST(CliHelp, ShortAndLongAboutOfOneCommand) {
    // -h prints the one-line description and points to --help for more; --help begins with the
    // longer text checked further down.
    auto short_help = std::get<ParseExit>(run(words("adopt -h"))).out;
    EXPECT_EQ(short_help,
              R"(Adopt an already-running Claude Code process into the daemon

Usage: zuvo adopt [OPTIONS]

Options:
  -p, --pid <PID>    OS process ID of the running Claude process to adopt. If omitted, Claude processes are discovered and listed for selection
      --name <NAME>  Optional human-readable name for the adopted session
  -d, --dir <DIR>    Working directory to record (informational). Defaults to current directory
  -h, --help         Print help (see more with '--help')
)");
    auto long_help = std::get<ParseExit>(run(words("adopt --help"))).out;
    EXPECT_EQ(long_help.rfind("Adopt an already-running Claude Code process into the daemon.\n\n"
                              "If --pid is not provided, running Claude processes are discovered "
                              "automatically and the user is prompted to choose one.\n\n"
                              "Usage: zuvo adopt [OPTIONS]\n",
                              0),
              0u);
    // update-daemon is accepted but not listed.
    EXPECT_EQ(std::get<ParseExit>(run({"--help"})).out.find("update-daemon"), std::string::npos);
}

TEST(CliSession, Commands) {
    using namespace commands;
    // Omitted options take defaults such as "." for the directory and "text" for the export
    // format. After `--`, the word -x is a prompt and not an option. A session may be written in
    // braces or with the urn:uuid: prefix. The process ID is an unsigned 32-bit number: 0 and
    // 4294967295 are accepted.
    expect_commands({
        {"new", {}, New{".", {}}},
        {"new -d /src --name n", {}, New{"/src", "n"}},
        {"send " + std::string(T) + " hello --detach", {}, Send{uuid(T), "hello", true}},
        {"send -- " + std::string(T) + " -x", {}, Send{uuid(T), "-x", false}},
        {"attach {" + std::string(T) + "}", {}, Attach{uuid(T)}},
        {"kill urn:uuid:" + std::string(T), {}, Kill{uuid(T)}},
        {"adopt", {}, Adopt{}},
        {"adopt -p 0 --name a -d d", {}, Adopt{0u, "a", "d"}},
        {"adopt -p 4294967295", {}, Adopt{4294967295u, {}, {}}},
        {"open", {}, Open{".", {}, {}}},
        {"open -s zsh", {}, Open{".", "zsh", {}}},
        {"tag " + std::string(T), {}, Tag{uuid(T), {}}},
        {"tag " + std::string(T) + " a b c", {}, Tag{uuid(T), {"a", "b", "c"}}},
        {"export " + std::string(T), {}, Export{uuid(T), "text"}},
        {"export --format json " + std::string(T), {}, Export{uuid(T), "json"}},
    });
    const std::string t = T;
    // 4294967296 is one above the largest process ID the option can hold. Format names are
    // case-sensitive, so JSON fails where json passes. A prompt of two words is one word too many,
    // because a prompt that contains spaces has to arrive as a single argument.
    expect_usage_errors({
        {"send " + t, {}},
        {"send " + t + " a b", {}},
        {"send nope p", {}},
        {"send --detach=true " + t + " p", {}},
        {"attach", {}},
        {"kill " + t + " x", {}},
        {"adopt -p -1", {}},
        {"adopt -p 4294967296", {}},
        {"adopt -p x", {}},
        {"export --format JSON " + t, {}},
        {"export " + t + " x", {}},
        {"new --dir", {}},
        {"new --name", {}},
    });
}

// Words that name other top-level commands (or their hidden names) read the same whether or
// not those commands' own arguments are set up: as values where the command takes them, as a
// usage error where it does not.
TEST(CliSession, OtherCommandNamesAmongTheWords) {
    using namespace commands;
    const std::string t = T;
    // A prompt or a tag takes a command name as plain text, with or without `--` before it. In the
    // last row the first `new` follows the session, so it is the prompt and does not select a
    // command.
    expect_commands({
        {"send " + t + " ls", {}, Send{uuid(T), "ls", false}},
        {"send " + t + " update-daemon", {}, Send{uuid(T), "update-daemon", false}},
        {"send " + t + " -- team", {}, Send{uuid(T), "team", false}},
        {"tag " + t + " ls team help", {}, Tag{uuid(T), {"ls", "team", "help"}}},
        {"--tls --host=h send " + t + " new", {}, Send{uuid(T), "new", false}},
    });
    expect_usage_errors({
        {"--host ls ls", {}},
        {"ls help", {}},
        {"ls team", {}},
        {"kill " + t + " attach", {}},
    });
}

// The start sets up only the commands the words name; every answer, commands and exits alike,
// must be the one the complete grammar gives for the same words and environment.
TEST(CliLazy, SameAnswerAsTheCompleteGrammar) {
    const std::string t = T;
    // Every top-level command word, the hidden one included.
    const auto top_level = words("new ls send attach kill cluster-status adopt guide ps version "
                                 "install rename-node update update-node update-daemon discover "
                                 "daemon cert open tag team chat export logs clients internal "
                                 "project task file git profile");
    // The list mixes answers of each sort: commands, help, version, errors in root options, errors
    // inside a group, and bad environment values. Misspelled commands and unknown options placed
    // before a command matter here, because the start must decide from such words which commands
    // to set up.
    std::vector<std::pair<std::string, Env>> cases = {
        {"", {}},
        {"", {{"KEPMAR_HOST", "h"}}},
        {"-h", {}},
        {"--help", {{"KEPMAR_HOST", "box"}, {"KEPMAR_TOKEN", "s3cr3t"}}},
        {"-V", {}},
        {"--version", {}},
        {"help", {}},
        {"help ls", {}},
        {"help team spawn-worker", {}},
        {"help team nope", {}},
        {"help nosuch", {}},
        {"help update-daemon", {}},
        {"nosuch", {}},
        {"lss", {}},
        {"nosuch ls", {}},
        {"--bogus", {}},
        {"--bogus ls", {}},
        {"--bogus team ls --json", {}},
        {"--host", {}},
        {"--host h", {}},
        {"--host=ls", {}},
        {"--host ls ls", {}},
        {"--host h --port 9 --tls --nodes a:1,b:2 --profile p --token x ls", {}},
        {"ls --host h", {}},
        {"--tls ls --tls", {}},
        {"--tls=true ls", {}},
        {"--port 65536 version", {}},
        {"--port x version", {}},
        {"ls", {{"KEPMAR_TLS", "maybe"}}},
        {"ls", {{"KEPMAR_PORT", "70000"}, {"KEPMAR_NODES", "a:1,b:2"}}},
        {"ls extra", {}},
        {"ls help", {}},
        {"ls team", {}},
        {"ls --", {}},
        {"-- ls", {}},
        {"version --version", {}},
        {"send " + t + " hi --detach", {}},
        {"send " + t + " -- team", {}},
        {"send not-a-uuid hi", {}},
        {"send " + t, {}},
        {"tag " + t + " ls team help", {}},
        {"kill " + t + " attach", {}},
        {"export " + t + " --format xml", {}},
        {"team ls --json", {}},
        {"team help create", {}},
        {"team nope", {}},
        {"team ls --bogus", {}},
        {"team create --agent nope x", {}},
        {"team spawn-worker " + t + " --agent custom", {}},
        {"logs app", {}},
        {"logs daemon --lines 5 --node n", {}},
        {"profile ls", {}},
        {"profile rm", {}},
        {"profile add p --token-stdin --nodes a:1", {}},
        {"update-daemon --refresh-artifacts", {}},
        {"update --remote-token", {{"KEPMAR_UPDATE_TOKEN", "u"}}},
        {"internal stop --failure", {}},
        {"project ls git", {}},
        {"git status", {}},
        {"task ls", {}},
        {"file ls", {}},
        {"daemon status --tls", {}},
        {"clients ls", {}},
        {"chat mcp", {}},
        {"install --non-interactive --port 1", {}},
    };
    // Tries each command bare, with both help forms and with an unknown option. Many bare names
    // lack required arguments, so the error texts are compared as well.
    for (const auto &name : top_level)
        for (const char *suffix : {"", " -h", " --help", " --nope"})
            cases.push_back({name + suffix, {}});

    for (const auto &[line, env] : cases) {
        SCOPED_TRACE(line);
        std::vector<std::string> args{"/usr/local/bin/zuvo"};
        for (auto &w : words(line))
            args.push_back(w);
        // Captures the row's environment by value. The same lookup is given to both parsers, so a
        // difference between their answers cannot come from the environment.
        auto lookup = [env](const std::string &name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        auto lazy = Cli::parse(args, lookup);
        auto full = Cli::parse(args, *Cli::grammar(lookup));
        // Both results must hold the same alternative before the std::get calls below, which would
        // otherwise throw.
        ASSERT_EQ(lazy.index(), full.index());
        if (auto *exit = std::get_if<ParseExit>(&full)) {
            const auto &got = std::get<ParseExit>(lazy);
            // The texts are compared in full and not only the status, so help columns, usage lines
            // and suggestions must match as well.
            EXPECT_EQ(got.status, exit->status);
            EXPECT_EQ(got.out, exit->out);
            EXPECT_EQ(got.err, exit->err);
        } else {
            EXPECT_TRUE(std::get<Cli>(lazy) == std::get<Cli>(full))
                << command_path(std::get<Cli>(full).command);
        }
    }
}

TEST(CliSession, EmptyValuesAreValues) {
    // Both ways of writing an empty value count as given: the directory becomes "" and not the
    // default ".", and the name is present but empty.
    auto r = run({"new", "--dir", "", "--name="});
    ASSERT_TRUE(std::holds_alternative<Cli>(r)) << std::get<ParseExit>(r).err;
    EXPECT_EQ(std::get<commands::New>(std::get<Cli>(r).command), (commands::New{"", ""}));
}

TEST(CliTeam, Commands) {
    using namespace team_action;
    using commands::Team;
    const std::string t = T, s = S;
    // Fields left out of these initializers keep the defaults declared in the struct. The
    // comparison therefore also checks that the parser fills in those same defaults.
    Create create_default{.name = "demo"};
    Create create_custom{.name = "demo", .agent = AgentKindArg::custom, .custom_cmd = "/opt/a"};
    Create create_args{.name = "demo", .args = {"a", "--verbose"}};
    // Sets each of these fields to a value of its own and uses different UUIDs for the project and
    // the node, so an option stored in the wrong field shows up. It also shows that a custom
    // command is accepted with an agent other than custom.
    Create create_full{.name = "d",
                       .working_dir = "/w",
                       .agent = AgentKindArg::openrouter,
                       .model = "m",
                       .custom_cmd = "x",
                       .project_id = uuid(S),
                       .headless = true,
                       .permission_mode = "accept_edits",
                       .node_id = uuid(T)};
    Handoff handoff{.team_id = uuid(T), .prompt = "p"};
    // 18446744073709551615 is the largest unsigned 64-bit number, so the timeout must not pass
    // through a smaller or signed type.
    Handoff handoff_timeout{.team_id = uuid(T), .prompt = "p", .timeout = 18446744073709551615u};
    Assign assign{.team_id = uuid(T), .prompt = "p", .tier = "Fast"};
    // A value that starts with dashes must be joined to its option, as in --arg=--verbose. The
    // --for list is split at commas, repeated options are appended, and order and duplicates are
    // kept: S,T and then S gives three entries. --worker is repeated for each worker instead.
    // Provider and tier are taken as plain text, so "nonsense" and "Fast" pass unchanged.
    expect_commands({
        {"team ls --json", {}, Team{Ls{true}}},
        {"team get " + t + " --json", {}, Team{Get{uuid(T), true}}},
        {"team create -n demo", {}, Team{create_default}},
        {"team create --name demo --agent custom --custom-cmd /opt/a", {}, Team{create_custom}},
        {"team create -n demo --arg a --arg=--verbose", {}, Team{create_args}},
        {"team create -n d --working-dir /w --agent openrouter --model m --custom-cmd x "
         "--project-id " +
             s + " --headless --permission-mode accept_edits --node " + t,
         {},
         Team{create_full}},
        {"team spawn-worker " + t, {}, Team{SpawnWorker{.team_id = uuid(T)}}},
        {"team delete " + t, {}, Team{Delete{uuid(T)}}},
        {"team handoff " + t + " --prompt p", {}, Team{handoff}},
        {"team handoff " + t + " --prompt p --timeout 18446744073709551615",
         {},
         Team{handoff_timeout}},
        {"team assign " + t + " --prompt p --tier Fast", {}, Team{assign}},
        {"team send " + t + " --message hi", {}, Team{Send{.team_id = uuid(T), .message = "hi"}}},
        {"team send " + t + " --broadcast --message hi --from " + s,
         {},
         Team{Send{uuid(T), {}, true, "hi", uuid(S)}}},
        {"team inbox " + t + " --since 0 --watch", {}, Team{Inbox{uuid(T), {}, 0u, true}}},
        {"team workers " + t, {}, Team{Workers{uuid(T), false}}},
        {"team roster " + t + " --json", {}, Team{Roster{uuid(T), true}}},
        {"team merge " + t, {}, Team{Merge{uuid(T), {}, {}, false}}},
        {"team merge " + t + " --worker " + s + " --worker " + t + " --apply",
         {},
         Team{Merge{uuid(T), {uuid(S), uuid(T)}, {}, true}}},
        {"team report " + t, {}, Team{Report{.team_id = uuid(T)}}},
        {"team report " + t + " --failure --result done",
         {},
         Team{Report{uuid(T), false, true, "done", {}}}},
        {"team summary " + t, {}, Team{Summary{uuid(T), {}}}},
        {"team refresh-context " + t, {}, Team{RefreshContext{uuid(T), {}}}},
        {"team models --provider nonsense --refresh", {}, Team{Models{"nonsense", true, false}}},
        {"team wait " + t, {}, Team{Wait{.team_id = uuid(T)}}},
        {"team wait " + t + " --for " + s + "," + t + " --for " + s + " --timeout 301",
         {},
         Team{Wait{uuid(T), std::vector<Uuid>{uuid(S), uuid(T), uuid(S)}, 301u, {}}}},
        {"team status", {}, Team{Status{}}},
        {"team mcp", {}, Team{Mcp{}}},
    });
    // Agent names are the command-line spellings, so the wire name open_code is refused, and
    // custom needs --custom-cmd. --to excludes --broadcast, and --success excludes --failure. A
    // comma in --worker makes a bad UUID, because that option is not split, and a trailing comma
    // in --for leaves an empty piece that is no UUID. The inbox value 18446744073709551616 is one
    // too large for 64 bits.
    expect_usage_errors({
        {"team ROSTER " + t, {}},
        {"team refresh_context " + t, {}},
        {"team get", {}},
        {"team ls " + t, {}},
        {"team delete 1234", {}},
        {"team create --name demo --agent custom", {}},
        {"team create -n demo --agent Claude", {}},
        {"team create -n demo --agent open_code", {}},
        {"team create -n demo --arg a b", {}},
        {"team create -n demo --arg --verbose", {}},
        {"team create -n demo --permission-mode acceptEdits", {}},
        {"team create -n demo --model a --model b", {}},
        {"team handoff " + t, {}},
        {"team handoff " + t + " --prompt p --timeout -1", {}},
        {"team handoff " + t + " --prompt p --timeout 1.5", {}},
        {"team assign " + t + " --prompt p --timeout 30", {}},
        {"team assign " + t + " --prompt p --agent custom", {}},
        {"team send " + t + " --to " + s + " --broadcast --message hi", {}},
        {"team send " + t + " --to " + s, {}},
        {"team send " + t + " --message hi --to nope", {}},
        {"team inbox " + t + " --since 18446744073709551616", {}},
        {"team workers " + t + " --json --json", {}},
        {"team merge " + t + " --worker " + s + "," + t, {}},
        {"team report " + t + " --success --failure", {}},
        {"team wait " + t + " --for " + s + ",", {}},
        {"team status x", {}},
        {"team mcp x", {}},
    });
    // Pieces of --for are not trimmed: a space after the comma is part of a bad UUID.
    auto spaced = run({"team", "wait", t, "--for", s + ", " + t});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(spaced));
    EXPECT_EQ(std::get<ParseExit>(spaced).status, 2);
}

TEST(CliTeam, AgentErrorListsPossibleValuesInOrder) {
    // The message lists the names in a fixed order, so reordering the agent choices changes this
    // text.
    auto e = std::get<ParseExit>(run(words(std::string("team spawn-worker ") + T + " --agent x")));
    EXPECT_NE(e.err.find("invalid value 'x' for '--agent <AGENT>'\n  [possible values: claude, "
                         "codex, opencode, openrouter, copilot, llama, custom]"),
              std::string::npos)
        << e.err;
}

TEST(CliGroups, Commands) {
    using namespace commands;
    const std::string t = T;
    // Log sources have their own line defaults: 500 for the daemon and the app, 1500 for the
    // frontend. The short forms `profile ls` and `profile rm` give List and Remove, and
    // update-daemon gives the same command as update-node. An update token on the command line
    // beats the one from the environment: X is kept and e is dropped. rename-node takes its node
    // as text and does not ask for a UUID at this stage.
    expect_commands({
        {"logs daemon", {}, Logs{log_source::Daemon{500, {}}}},
        {"logs daemon --lines 0 --node anything", {}, Logs{log_source::Daemon{0, "anything"}}},
        {"logs app --client X", {}, Logs{log_source::App{"X", 500}}},
        {"logs frontend --client X", {}, Logs{log_source::Frontend{"X", 1500}}},
        {"clients ls", {}, Clients{ClientsAction::ls}},
        {"chat mcp", {}, Chat{ChatAction::mcp}},
        {"daemon get-config", {}, Daemon{DaemonAction::get_config}},
        {"profile add x", {}, Profile{profile_action::Add{.name = "x"}}},
        {"profile add x --host h --port 65535 --token k --tls --nodes a:1,b:2 --nodes c:3",
         {},
         Profile{profile_action::Add{"x", "h", 65535, "k", true,
                                     std::vector<std::string>{"a:1", "b:2", "c:3"}}}},
        {"profile add x --token-stdin", {}, Profile{profile_action::Add{.name = "x", .token_stdin = true}}},
        {"profile ls", {}, Profile{profile_action::List{}}},
        {"profile rm x", {}, Profile{profile_action::Remove{"x"}}},
        {"profile use x", {}, Profile{profile_action::Use{"x"}}},
        {"profile show", {}, Profile{profile_action::Show{}}},
        {"install", {}, Install{}},
        {"install --non-interactive --json --port 0 --bind b --user-secret u --name n",
         {},
         Install{true, "n", true, 0, "b", "u"}},
        {"rename-node not-a-uuid name", {}, RenameNode{"not-a-uuid", "name"}},
        {"update-daemon", {}, UpdateNode{}},
        {"update-node --refresh-artifacts",
         {{"KEPMAR_UPDATE_TOKEN", "e"}},
         UpdateNode{{}, {}, "e", true}},
        {"update --remote-token X --channel c",
         {{"KEPMAR_UPDATE_TOKEN", "e"}},
         Update{{}, "c", "X"}},
        {"update --confirm-unsigned AB12", {}, Update{.confirm_unsigned = "AB12"}},
        {"cert --config ./x.toml --restart", {}, Cert{{}, true, std::filesystem::path("./x.toml")}},
        {"cluster-status", {}, ClusterStatus{}},
        {"guide", {}, Guide{}},
        {"internal notify-state", {}, InternalAction{internal_action::NotifyState{}}},
        {"internal notify-state --idle --reason permission",
         {},
         InternalAction{internal_action::NotifyState{false, true, "permission", {}, {}}}},
        {"internal stop", {}, InternalAction{internal_action::Stop{}}},
        {"internal stop --team-id " + t + " --transcript /no/such --failure",
         {},
         InternalAction{internal_action::Stop{uuid(T), {}, "/no/such", true}}},
        {"internal name-session --name x --session-id " + t,
         {},
         InternalAction{internal_action::NameSession{"x", uuid(T)}}},
    });
    // --idle and --waiting exclude each other whichever comes first, so both orders are tried. The
    // frontend's --client may be given once. Line counts stop below 4294967296 and ports at 65535.
    // Flags such as --json and --tls refuse a value written after an equals sign.
    expect_usage_errors({
        {"logs server", {}},
        {"logs app", {}},
        {"logs daemon --lines 4294967296", {}},
        {"logs frontend --client X --client Y", {}},
        {"clients ls x", {}},
        {"chat mcp x", {}},
        {"profile add", {}},
        {"profile add x --port 65536", {}},
        {"profile add x --tls=false", {}},
        {"profile add x y", {}},
        {"profile list x", {}},
        {"install --port 65536", {}},
        {"install --json=yes", {}},
        {"rename-node n", {}},
        {"rename-node n a b", {}},
        {"daemon start", {}},
        {"internal notify-state --idle --waiting", {}},
        {"internal notify-state --waiting --idle", {}},
        {"internal stop --session-id not-a-uuid", {}},
        {"internal name-session", {}},
        {"project ls x", {}},
    });
}

TEST(CliGroups, GroupAlonePrintsItsHelpOnStderr) {
    // Each group needs a subcommand. Named alone it behaves like the program without arguments:
    // its own help goes to stderr and the status is 2.
    for (const char *group : {"daemon", "team", "internal", "project", "task", "file", "git",
                              "profile", "logs", "clients", "chat"}) {
        SCOPED_TRACE(group);
        auto e = std::get<ParseExit>(run({group}));
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.out, "");
        EXPECT_NE(e.err.find(std::string("Usage: zuvo ") + group + " <COMMAND>"),
                  std::string::npos);
    }
    auto logs = std::get<ParseExit>(run({"logs"})).err;
    // Compares the positions of the entries in the help text, which pins the order in which the
    // log sources are listed.
    EXPECT_LT(logs.find("  daemon"), logs.find("  app"));
    EXPECT_LT(logs.find("  app"), logs.find("  frontend"));
    auto profile = std::get<ParseExit>(run({"profile"})).err;
    // The short forms ls and rm are accepted by the parser but are not listed. The blanks around
    // them make the search match an entry of the list and not letters inside another word.
    EXPECT_EQ(profile.find("  ls "), std::string::npos);
    EXPECT_EQ(profile.find("  rm "), std::string::npos);
}

TEST(CliReaders, InternalActionFromHandBuiltMatches) {
    // Builds the match results by hand to reach errors of the reader itself. On a real command
    // line the grammar stops these cases first, for example by printing the group's help when the
    // subcommand is missing.
    Matches group("internal");
    EXPECT_EQ(internal_action_from_matches(group).error().message,
              "a subcommand is required but one was not provided");
    group.set_subcommand(Matches("bogus"));
    EXPECT_EQ(internal_action_from_matches(group).error().message,
              "the subcommand 'bogus' wasn't recognized");
    // The new subcommand takes the place of the bogus one, so the same group object can serve the
    // next case.
    group.set_subcommand(Matches("name-session"));
    EXPECT_EQ(internal_action_from_matches(group).error().message,
              "the following required argument was not provided: name");
    Matches notify("notify-state");
    // A flag that is present with the value false differs from a flag that is absent. With idle
    // recorded, the reader goes on to complain about waiting, so a grammar must record both flags
    // even when they are not given.
    notify.set_flag("idle", false);
    group.set_subcommand(notify);
    EXPECT_EQ(internal_action_from_matches(group).error().message,
              "the following required argument was not provided: waiting");
}

TEST(UuidArg, FormsAndFaultDescriptions) {
    // The inputs mix upper and lower case and use four notations, and all of them must give these
    // same 16 bytes.
    const std::string want = "0123456789abcdef0123456789abcdef";
    for (const char *ok :
         {"0123456789ABCDEF0123456789abcdef", "01234567-89ab-cdef-0123-456789abcdef",
          "{01234567-89AB-cdef-0123-456789abcdef}",
          "urn:uuid:01234567-89ab-cdef-0123-456789abcdef"}) {
        SCOPED_TRACE(ok);
        auto r = parse_uuid_arg(ok);
        ASSERT_TRUE(r);
        EXPECT_EQ(hex(*r), want);
    }
    // Characters are checked before lengths, so "x" is reported as a bad character and not as a
    // text of length 1. Positions start at 1 and count an opening brace: in {0123456g the g is the
    // ninth character. The urn prefix is case-sensitive, so URN fails at its first letter. A text
    // without hyphens or braces is judged by its total length, and one with either is judged by
    // its number of groups first.
    const std::pair<const char *, const char *> bad[] = {
        {"x", "invalid character: expected an optional prefix of `urn:uuid:` followed by "
              "[0-9a-fA-F-], found `x` at 1"},
        {"{0123456g-89ab-cdef-0123-456789abcdef}",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `g` at 9"},
        {"URN:UUID:0", "invalid character: expected an optional prefix of `urn:uuid:` followed "
                       "by [0-9a-fA-F-], found `U` at 1"},
        {"", "invalid length: expected length 32 for simple format, found 0"},
        {"abc", "invalid length: expected length 32 for simple format, found 3"},
        {"0123-4567", "invalid group count: expected 5, found 2"},
        {"{}", "invalid group count: expected 5, found 1"},
        {"0123456-89ab-cdef-0123-456789abcdef",
         "invalid group length in group 0: expected 8, found 7"},
        {"{01234567-89ab-cdef-0123-456789abcde}",
         "invalid group length in group 4: expected 12, found 13"},
    };
    for (const auto &[text, description] : bad) {
        SCOPED_TRACE(text);
        auto r = parse_uuid_arg(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), description);
    }
}

TEST(Dispatch, CommandPathsAndServerCommands) {
    // The line must parse, since std::get throws on a ParseExit and ends the test.
    auto path = [](const std::string &line) {
        return command_path(std::get<Cli>(run(words(line))).command);
    };
    EXPECT_EQ(path("ls"), "ls");
    EXPECT_EQ(path(std::string("team spawn-worker ") + T), "team spawn-worker");
    EXPECT_EQ(path("internal stop"), "internal stop");
    // The path comes from the parsed command and not from the typed word, so the short form rm is
    // reported as remove and the hidden update-daemon as update-node.
    EXPECT_EQ(path("profile rm x"), "profile remove");
    EXPECT_EQ(path("update-daemon"), "update-node");

    // The MCP servers are built.
    EXPECT_TRUE(command_available(std::get<Cli>(run({"team", "mcp"})).command));
    EXPECT_TRUE(command_available(std::get<Cli>(run({"chat", "mcp"})).command));
}

TEST(Process, ServerCommandAndUsageErrorStatuses) {
    // mkdtemp writes the final name over the X characters, so it needs a writable array and not a
    // string literal.
    char dir_template[] = "/tmp/zuvo-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    // Runs the built program through the shell with its output sent to two files, then reads both
    // back. Because a shell reads the text, `args` may contain a redirection, as the first call
    // does. The env command removes inherited port and TLS variables, since a bad value there
    // would turn a good command line into a usage error.
    auto run_binary = [&](const std::string &args, std::string &out, std::string &err) {
        std::string cmd =
            std::string("env -u KEPMAR_PORT -u ZUVO_PORT -u KEPMAR_TLS -u ZUVO_TLS ") +
            ZUVO_BINARY + " " + args + " >" + dir + "/out 2>" + dir + "/err";
        int status = std::system(cmd.c_str());
        auto slurp = [](const std::string &p) {
            std::ifstream in(p);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        out = slurp(dir + "/out");
        err = slurp(dir + "/err");
        // std::system returns a wait status that has to be decoded. A program killed by a signal
        // gives -1, which no check below expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out, err;
    // An MCP server whose input ends at once ends with success, having written nothing.
    EXPECT_EQ(run_binary("--token t chat mcp </dev/null", out, err), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");

    // The same fault is covered in process above; here it must also arrive as the program's exit
    // status, with the report on the real stderr.
    EXPECT_EQ(run_binary("send not-a-uuid hi", out, err), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("error: invalid value 'not-a-uuid' for '<SESSION>': ", 0), 0u) << err;

    EXPECT_EQ(run_binary("--version", out, err), 0);
    EXPECT_EQ(out, "zuvo 1.14.2\n");

    // The checks on the program's results are EXPECTs, so a failed one still gets here and the
    // directory is removed.
    std::filesystem::remove_all(dir);
}


TEST(CliSecrets, SecretOptionValuesAreHiddenFromTheProcessList) {
    struct Case {
        std::vector<std::string> in, out;
    };
    // A secret is overwritten in place by as many x characters as it had, so "t0k" becomes "xxx"
    // and the argument keeps its length. Both `--token t0k` and `--token=t0k` are covered, and in
    // the second form the name before the equals sign stays readable.
    const std::vector<Case> cases = {
        {{"--token", "t0k", "ls"}, {"--token", "xxx", "ls"}},
        {{"--token=t0k", "ls"}, {"--token=xxx", "ls"}},
        {{"profile", "add", "p", "--host", "h", "--token", "abcd"},
         {"profile", "add", "p", "--host", "h", "--token", "xxxx"}},
        {{"update", "--remote-token", "rt", "--from", "u"},
         {"update", "--remote-token", "xx", "--from", "u"}},
        {{"update-node", "--remote-token=rt"}, {"update-node", "--remote-token=xx"}},
        {{"install", "--user-secret", "us"}, {"install", "--user-secret", "xx"}},
        // Not secrets: other options, a prefix of a name, words after "--", a trailing name.
        {{"--host", "h", "--tokens", "t", "--token-stdin", "x"},
         {"--host", "h", "--tokens", "t", "--token-stdin", "x"}},
        {{"send", "s", "--", "--token", "keep"}, {"send", "s", "--", "--token", "keep"}},
        {{"ls", "--token"}, {"ls", "--token"}},
    };
    for (const auto &c : cases) {
        // Works on a copy because the masking writes into the strings, and c.in is still needed
        // for the failure message.
        std::vector<std::string> storage = c.in;
        // The program name has to be inserted before the pointers are taken, because inserting
        // moves the strings and would leave earlier pointers dangling.
        storage.insert(storage.begin(), "zuvo");
        std::vector<char *> argv;
        for (auto &s : storage)
            argv.push_back(s.data());
        // The pointer array has no null entry at its end, so the callee must stop at the given
        // count. The row that ends in --token checks that a name without a value does not make it
        // read further.
        hide_secret_arguments(static_cast<int>(argv.size()), argv.data());
        // Reads the arguments back through the same pointers and skips the program name, which the
        // expected lists leave out.
        std::vector<std::string> got(argv.begin() + 1, argv.end());
        EXPECT_EQ(got, c.out) << fmt::format("{}", fmt::join(c.in, " "));
    }
}

} // namespace cli_test
} // namespace zuvo::client
