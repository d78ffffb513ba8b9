// Grammar of the node administration commands (cluster-status, guide, ps, version, install,
// rename-node, update, update-node, discover, daemon, cert).
#include "grammar/commands.hpp"

#include "update/source.hpp"

namespace zuvo::client {

namespace {

// The host part of an https URL ("https://host/path/" gives "host").
std::string url_host(std::string_view url) {
    // Text without a scheme is kept whole, so "host/path" also gives "host".
    auto scheme = url.find("://");
    if (scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    return std::string(url.substr(0, url.find('/')));
}

// Builds the help text at run time, because the fallback address depends on default_update_base(),
// which may be empty. In that case the text says so and does not end in a blank address.
std::string from_help() {
    std::string text = "Remote manifest base URL. Defaults to the local node's configured "
                       "`[update].manifest_url`, falling back to";
    if (default_update_base().empty())
        return text + " the build's default update server, which this build does not have";
    return text + " " + std::string(default_update_base());
}

// Makes the same choice as from_help, but shows just the host of the default address to keep the
// paragraph readable.
std::string update_long_about() {
    std::string text = "Pull a fresh `zuvo` CLI binary and replace this binary in place.\n\n"
                       "Download a fresh `zuvo` CLI binary from the update server and replace "
                       "this binary in place. By default fetches from";
    if (default_update_base().empty())
        return text + " the update server configured under `[update].manifest_url` (this build "
                      "has no default); pass `--from <url>` to use an alternative manifest URL.";
    return text + " " + url_host(default_update_base()) +
           "; pass `--from <url>` to use an alternative manifest URL.";
}

// Shared by `update` and `update-node`. Both readers fetch the ids `from`, `channel` and
// `remote_token`, so renaming one here means changing read_update and read_update_node as well.
void update_source_args(CommandBuilder &c) {
    c.option("--from", "from", "FROM", ValueKind::text, from_help());
    c.option("--channel", "channel", "CHANNEL", ValueKind::text,
             "Release channel to follow: `semi-stable` or `unstable`. Defaults to the channel the "
             "local node tracks (`[update].channel`)");
    // The parser looks at the variable only when the option is absent from the command line. The
    // further fallback to the node's configured token is not applied by the grammar: the reader
    // just passes on an absent value.
    auto &token = c.option("--remote-token", "remote_token", "REMOTE_TOKEN", ValueKind::text,
                           "Bearer token for the remote URL. Defaults to `$KEPMAR_UPDATE_TOKEN`, "
                           "then the local node's configured `[update].token`");
    token.env = "KEPMAR_UPDATE_TOKEN";
    // Help prints the current value of a bound variable unless this is set. With it the row shows
    // `[env: KEPMAR_UPDATE_TOKEN]` and leaves the token out.
    token.hide_env_value = true;
}

} // namespace

// The command has no arguments to carry over, so the matches are ignored and the result is just
// the alternative that selects it.
ReadResult<Commands> read_cluster_status(const Matches &) {
    return Commands(commands::ClusterStatus{});
}

void setup_guide(CommandBuilder &c) {
    c.long_about(
        "Print the Zuvo orchestration guide for AI assistants.\n\n"
        "The canonical manual for driving Zuvo as a team leader: the token-efficiency rules, "
        "the headless vs delegated leader shapes, and the command reference. Pipe it into "
        "an assistant's context or read it yourself.");
}
ReadResult<Commands> read_guide(const Matches &) {
    return Commands(commands::Guide{});
}

ReadResult<Commands> read_ps(const Matches &) {
    return Commands(commands::Ps{});
}

ReadResult<Commands> read_version(const Matches &) {
    return Commands(commands::Version{});
}

// None of these options has a grammar default. read_install can therefore pass on whether a value
// was given, and the defaults named in the help are text only.
void setup_install(CommandBuilder &c) {
    c.long_about("Install and configure the zuvod daemon on this machine.\n\n"
                 "The daemon binary is bundled inside this client executable and extracted "
                 "during installation. A config wizard guides you through port, auth token, "
                 "display name, and optional cluster settings.");
    c.flag("--non-interactive", "non_interactive", "Skip interactive prompts and use all defaults");
    c.option("--name", "name", "NAME", ValueKind::text,
             "Node display name (overrides the interactive prompt)");
    c.flag("--json", "json",
           "Output installation result as JSON (suppresses human-readable output). Used by the "
           "desktop app to parse the result automatically");
    // ValueKind::u16 is what makes the cast to std::uint16_t in read_install lossless.
    c.option("--port", "port", "PORT", ValueKind::u16,
             "Daemon listen port (default 9178). Used instead of prompting");
    c.option("--bind", "bind", "BIND", ValueKind::text,
             "Bind address (default 0.0.0.0). Used instead of prompting");
    // The variable fills this option when the command line does not, so read_install sees one
    // `user_secret` whichever way it came. Its value is kept out of the help output.
    auto &secret = c.option(
        "--user-secret", "user_secret", "USER_SECRET", ValueKind::text,
        "User secret to set in the daemon config. A value given here is visible to other users "
        "in the process list: prefer KEPMAR_USER_SECRET (or ZUVO_USER_SECRET) or "
        "--user-secret-stdin");
    secret.env = "KEPMAR_USER_SECRET";
    secret.hide_env_value = true;
    // Only records the wish to read standard input. Nothing is read while parsing, and no conflict
    // with `--user-secret` is declared here.
    c.flag("--user-secret-stdin", "user_secret_stdin",
           "Read the user secret from the first line of standard input (in place of "
           "--user-secret and its variable)");
}
// Flags go through ZUVO_TRY because reading one can fail, while the text options are optional and
// are copied as they are, present or not.
ReadResult<Commands> read_install(const Matches &m) {
    commands::Install v;
    ZUVO_TRY(v.non_interactive, m.flag("non_interactive"));
    v.name = m.text("name");
    ZUVO_TRY(v.json, m.flag("json"));
    // number() gives a wider type, hence the cast. Without `--port` the field keeps the initial
    // value it has in commands::Install.
    if (auto port = m.number("port"))
        v.port = static_cast<std::uint16_t>(*port);
    v.bind = m.text("bind");
    v.user_secret = m.text("user_secret");
    ZUVO_TRY(v.user_secret_stdin, m.flag("user_secret_stdin"));
    return Commands(v);
}

// Positionals are filled in the order of declaration, so the ID comes first on the command line
// and the new name second. Swapping these two calls would swap their meaning for users without an
// error, as both are plain text.
void setup_rename_node(CommandBuilder &c) {
    c.positional("node_id", "NODE_ID", ValueKind::text, "Node ID (UUID) of the node to rename")
        .required = true;
    c.positional("name", "NAME", ValueKind::text, "New display name for the node").required = true;
}
// Both values are required by the grammar, so a missing one is normally reported by read_level,
// with both names in one message, before this runs.
ReadResult<Commands> read_rename_node(const Matches &m) {
    commands::RenameNode v;
    ZUVO_TRY(v.node_id, m.required_text("node_id"));
    ZUVO_TRY(v.name, m.required_text("name"));
    return Commands(v);
}

// The long text is computed, not a literal, because it names the default update host of this
// build.
void setup_update(CommandBuilder &c) {
    c.long_about(update_long_about());
    update_source_args(c);
    // Here the name shown in help, `SHA256`, differs from the id: the reader must ask for
    // `confirm_unsigned`.
    c.option("--confirm-unsigned", "confirm_unsigned", "SHA256", ValueKind::text,
             "Install an unsigned update (from a build that pins no release key) without "
             "asking, but only when its SHA-256 is this digest. Without it an unsigned update "
             "is asked about on a terminal and refused elsewhere");
}
// Four optional texts with nothing to fail on, so an absent option stays absent and the code that
// runs the command can apply its own fallback.
ReadResult<Commands> read_update(const Matches &m) {
    commands::Update v;
    v.from = m.text("from");
    v.channel = m.text("channel");
    v.remote_token = m.text("remote_token");
    v.confirm_unsigned = m.text("confirm_unsigned");
    return Commands(v);
}

// Takes the same three source options as `update`, but adds `--refresh-artifacts` and has no
// `--confirm-unsigned`.
void setup_update_node(CommandBuilder &c) {
    c.long_about(
        "Ask a node to self-update from a remote manifest URL.\n\n"
        "With no arguments this updates the local node, following the same `[update]` channel "
        "and manifest URL the node already tracks. The daemon fetches the manifest, downloads the "
        "daemon and CLI binaries for its own platform, verifies both, installs or updates the "
        "CLI, and restarts. With `--refresh-artifacts`, the daemon additionally downloads the "
        "remaining artifacts in the manifest into its local staging trees.");
    // A second word for this same command, with the same options and the same reader.
    c.alias("update-daemon");
    update_source_args(c);
    c.flag("--refresh-artifacts", "refresh_artifacts",
           "Additionally refresh the other bundled artifacts. The CLI for this node is always "
           "refreshed even when this flag is omitted");
}
// Must stay in step with update_source_args for the first three fields. The flag is read through
// ZUVO_TRY, the texts are not.
ReadResult<Commands> read_update_node(const Matches &m) {
    commands::UpdateNode v;
    v.from = m.text("from");
    v.channel = m.text("channel");
    v.remote_token = m.text("remote_token");
    ZUVO_TRY(v.refresh_artifacts, m.flag("refresh_artifacts"));
    return Commands(v);
}

ReadResult<Commands> read_discover(const Matches &) {
    return Commands(commands::Discover{});
}

// The three names are repeated as string comparisons in read_daemon. One declared only here would
// parse and then end as an unrecognized subcommand.
void setup_daemon(CommandBuilder &c) {
    c.sub("get-token", "Print the auth token from the daemon config");
    c.sub("get-config", "Print the full daemon config as TOML");
    c.sub("status", "Show daemon status: installed, version, running");
    c.group();
}
// Maps the chosen name to a DaemonAction. The final return is reached only for a name that has no
// branch above.
ReadResult<Commands> read_daemon(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    if (sub->name() == "get-token")
        return Commands(commands::Daemon{DaemonAction::get_token});
    if (sub->name() == "get-config")
        return Commands(commands::Daemon{DaemonAction::get_config});
    if (sub->name() == "status")
        return Commands(commands::Daemon{DaemonAction::status});
    return unrecognized_subcommand(sub->name());
}

// No argument is required: a bare `cert` yields an absent name and config, leaving detection and
// the default path to the code that carries out the command.
void setup_cert(CommandBuilder &c) {
    c.long_about(
        "Provision a TLS certificate so the HTTPS web client can reach this node.\n\n"
        "A browser served over HTTPS cannot open a plain `ws://` socket to a remote host, so the "
        "web client only connects to nodes that serve TLS (`wss://`). This issues a "
        "browser-trusted Tailscale certificate for the node's MagicDNS name "
        "(`<node>.<tailnet>.ts.net`) via `tailscale cert`, then sets `tls_cert`/`tls_key` in the "
        "local daemon config. Restart the daemon afterwards (or pass `--restart` on systemd "
        "hosts).");
    c.option("--name", "name", "NAME", ValueKind::text,
             "Domain to issue the cert for. Defaults to this machine's Tailscale MagicDNS name "
             "(detected via `tailscale status`)");
    c.flag("--restart", "restart", "Restart zuvod after writing the config (systemd hosts only)");
    // Declared as a path for checking, yet stored as text like the others, which is why read_cert
    // converts it.
    c.option("--config", "config", "CONFIG", ValueKind::path,
             "Path to the daemon config to update. Defaults to the per-user config dir; pass this "
             "when zuvod runs with `--config <path>` (e.g. a system install at "
             "/etc/zuvo/config.toml) so the cert lands in the right file");
}
ReadResult<Commands> read_cert(const Matches &m) {
    commands::Cert v;
    v.name = m.text("name");
    ZUVO_TRY(v.restart, m.flag("restart"));
    // Converting only a present value keeps "not given" distinct from an empty path.
    if (auto config = m.text("config"))
        v.config = std::filesystem::path(*config);
    return Commands(v);
}

} // namespace zuvo::client
