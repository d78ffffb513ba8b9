// Grammar of the chat, logs and clients groups.
#include "grammar/commands.hpp"

namespace zuvo::client {

// Declares `mcp`, the one action of the group. chat_action_from_matches compares against the same
// word, so a subcommand added here needs a branch there too.
void setup_chat(CommandBuilder &c) {
    c.sub("mcp", "Serve chat controls and attached cross-node context over MCP (stdio). Spawned "
                 "by the daemon for native chats; not for interactive use");
    c.group();
}

// ZUVO_TRY leaves early with the error when no subcommand can be had. A name without a branch
// becomes an unrecognized-subcommand error.
ReadResult<ChatAction> chat_action_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    if (sub->name() == "mcp")
        return ChatAction::mcp;
    return unrecognized_subcommand(sub->name());
}

ReadResult<Commands> read_chat(const Matches &m) {
    ZUVO_TRY(ChatAction a, chat_action_from_matches(m));
    return Commands(commands::Chat{a});
}

// The three subcommands share the ids `lines` and `client` where they have them, which lets
// log_source_from_matches read them with one piece of code.
void setup_logs(CommandBuilder &c) {
    c.long_about(
        "Fetch diagnostic logs from the daemon, or from a connected Zuvo app.\n\n"
        "`zuvo logs daemon` returns the daemon's own log; with `--node <id>` it forwards the "
        "request to a specific cluster peer. `zuvo logs app` and `zuvo logs frontend` ask a "
        "specific app client (returned by `zuvo clients ls`) for its own process log and for the "
        "diagnostics buffer of its web interface, respectively.");
    c.group();

    auto daemon = c.sub("daemon", "Fetch the daemon's own log (`zuvod.log`)");
    // The default is text because read_level puts it through the same check as a typed value. It
    // also means `lines` is present when the option is omitted, as required_number needs.
    daemon
        .option("--lines", "lines", "LINES", ValueKind::u32,
                "Maximum lines to return (default: 500)")
        .default_value = "500";
    // There is no default here, so an omitted node stays absent in the result and is not an empty
    // string.
    daemon.option("--node", "node", "NODE", ValueKind::text,
                  "Optional node UUID. When set and different from the connected node, the "
                  "request is forwarded across the cluster");

    auto app = c.sub("app", "Fetch the app's own process log (not its web view) from a "
                            "connected Zuvo app client");
    app.option("--client", "client", "CLIENT", ValueKind::text,
               "Target app's `connection_id` (see `zuvo clients ls`)")
        .required = true;
    app.option("--lines", "lines", "LINES", ValueKind::u32,
               "Maximum lines to return (default: 500)")
        .default_value = "500";

    auto frontend = c.sub("frontend", "Fetch the diagnostics ring buffer of the web view of a "
                                      "connected Zuvo app client");
    frontend.option("--client", "client", "CLIENT", ValueKind::text, "").required = true;
    // The default is three times that of the other two sources: 1500 lines against 500.
    frontend
        .option("--lines", "lines", "LINES", ValueKind::u32,
                "Maximum lines to return. Defaults to the app's full ring so the short-lived "
                "attach/history evidence is not cut off")
        .default_value = "1500";
}

// Turns the chosen subcommand and its options into one LogSource alternative.
ReadResult<LogSource> log_source_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    const std::string &name = sub->name();
    // Unknown names are turned away first, because the last return below takes whatever is neither
    // `daemon` nor `app` to be `frontend`.
    if (name != "daemon" && name != "app" && name != "frontend")
        return unrecognized_subcommand(name);
    ZUVO_TRY(std::uint64_t lines, sub->required_number("lines"));
    // The narrowing relies on `--lines` being declared as ValueKind::u32 in all three subcommands.
    // Widening that kind would let this cast drop high bits.
    auto lines32 = static_cast<std::uint32_t>(lines);
    // Must return before `client` is read, since `daemon` declares no such option.
    if (name == "daemon")
        return LogSource(log_source::Daemon{lines32, sub->text("node")});
    ZUVO_TRY(std::string client, sub->required_text("client"));
    if (name == "app")
        return LogSource(log_source::App{client, lines32});
    return LogSource(log_source::Frontend{client, lines32});
}

ReadResult<Commands> read_logs(const Matches &m) {
    ZUVO_TRY(LogSource s, log_source_from_matches(m));
    return Commands(commands::Logs{s});
}

void setup_clients(CommandBuilder &c) {
    c.long_about(
        "List clients currently connected to the daemon and known cluster nodes.\n\n"
        "Only clients that self-identify via `Auth.client_kind` (currently the Zuvo "
        "desktop/mobile app and `zuvo` CLI binary) are reported. The `connection_id` shown here "
        "is what you pass as `--client` to `zuvo logs app|frontend`. The node table shows node "
        "UUIDs for `zuvo logs daemon --node <node-id>`.");
    c.sub("ls", "List connected clients and cluster nodes");
    c.group();
}

// Same pattern as the chat group: `ls` has to match the name given in setup_clients.
ReadResult<ClientsAction> clients_action_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    if (sub->name() == "ls")
        return ClientsAction::ls;
    return unrecognized_subcommand(sub->name());
}

ReadResult<Commands> read_clients(const Matches &m) {
    ZUVO_TRY(ClientsAction a, clients_action_from_matches(m));
    return Commands(commands::Clients{a});
}

} // namespace zuvo::client
