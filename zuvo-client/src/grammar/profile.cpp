// Grammar of the profile group: add, list (ls), remove (rm), use, show.
#include "grammar/commands.hpp"

namespace zuvo::client {

// Declares the profile subcommands on a command builder, then turns a finished parse back into one
// typed action. setup_profile registers each subcommand with its arguments; after parsing,
// profile_action_from_matches finds the chosen subcommand and copies its values into the matching
// struct, and read_profile wraps that in the program-wide Commands value. The two halves meet only
// through strings: the subcommand names and the argument ids must be spelled alike in both.
// Nothing here opens a profile or reads a token; the action only carries what was typed.
void setup_profile(CommandBuilder &c) {
    c.long_about(
        "Manage saved connection profiles.\n\n"
        "Profiles store host/port/token/tls settings under a name so you don't have to pass "
        "--host/--token on every command. The active profile is chosen by --profile <name> or "
        "ZUVO_PROFILE env var; if neither is set, the profile marked as default is used "
        "automatically.\n\n"
        "Example workflow: zuvo profile add devbox --host devbox --port 9178 --token abc --tls  "
        "zuvo profile use devbox   # set as default  zuvo ls                     # connects to "
        "devbox with no extra flags");
    c.group();

    auto add = c.sub("add", "Add or update a named connection profile");
    add.positional("name", "NAME", ValueKind::text,
                   "Profile name (e.g. \"devbox\", \"home\", \"work\")")
        .required = true;
    add.option("--host", "host", "HOST", ValueKind::text, "Daemon host address");
    add.option("--port", "port", "PORT", ValueKind::u16, "Daemon port (default 9178)");
    add.option("--token", "token", "TOKEN", ValueKind::text,
               "Auth token for this daemon. A value given here is visible to other users in the "
               "process list while the command runs: prefer --token-stdin");
    add.flag("--token-stdin", "token_stdin",
             "Read the auth token from the first line of standard input (in place of --token)");
    add.flag("--tls", "tls", "Use TLS (wss://) for this profile");
    // The reference matters: a plain auto would copy the option's record, and the two settings
    // below would change the copy instead of the registered option.
    auto &nodes = add.option("--nodes", "nodes", "NODES", ValueKind::text,
                             "Comma-separated cluster node addresses (host:port) for multi-node "
                             "mode");
    nodes.repeatable = true;
    // With both settings, --nodes a:1,b:2 and --nodes a:1 --nodes b:2 name the same two addresses.
    nodes.delimiter = ',';

    c.sub("list", "List saved profiles").alias("ls");
    c.sub("remove", "Remove a saved profile")
        .alias("rm")
        .positional("name", "NAME", ValueKind::text, "Profile name to remove")
        .required = true;
    c.sub("use", "Set the default profile (used when --profile is not specified)")
        .positional("name", "NAME", ValueKind::text, "Profile name to use as default")
        .required = true;
    c.sub("show", "Show a profile's settings (token is masked)")
        .positional("name", "NAME", ValueKind::text,
                    "Profile name. Omit to show the active/default profile");
}

// Compares the chosen name with each registered one in turn. A subcommand added to setup_profile
// needs a branch here too, otherwise it parses and then ends in unrecognized_subcommand.
ReadResult<ProfileAction> profile_action_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    const std::string &name = sub->name();
    if (name == "add") {
        profile_action::Add v;
        ZUVO_TRY(v.name, sub->required_text("name"));
        v.host = sub->text("host");
        // The cast narrows to 16 bits without a check of its own and relies on the option being
        // declared u16. Were that kind widened, 70000 would silently become 4464.
        if (auto port = sub->number("port"))
            v.port = static_cast<std::uint16_t>(*port);
        v.token = sub->text("token");
        ZUVO_TRY(v.tls, sub->flag("tls"));
        // Assigned only when the option was given, so v.nodes otherwise keeps its initial value.
        if (sub->contains("nodes"))
            v.nodes = sub->texts("nodes");
        ZUVO_TRY(v.token_stdin, sub->flag("token_stdin"));
        return ProfileAction(v);
    }
    if (name == "list")
        return ProfileAction(profile_action::List{});
    if (name == "remove") {
        profile_action::Remove v;
        ZUVO_TRY(v.name, sub->required_text("name"));
        return ProfileAction(v);
    }
    if (name == "use") {
        profile_action::Use v;
        ZUVO_TRY(v.name, sub->required_text("name"));
        return ProfileAction(v);
    }
    // The name is optional here, unlike in remove and use, so a missing one is passed on for the
    // consumer to resolve to the active profile.
    if (name == "show")
        return ProfileAction(profile_action::Show{sub->text("name")});
    return unrecognized_subcommand(name);
}

ReadResult<Commands> read_profile(const Matches &m) {
    ZUVO_TRY(ProfileAction a, profile_action_from_matches(m));
    return Commands(commands::Profile{a});
}

} // namespace zuvo::client
