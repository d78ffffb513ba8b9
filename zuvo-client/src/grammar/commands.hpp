// Internal to the grammar: the setup and reader of every top-level command, one file per group.
// `cli.cpp` lists them in one table in the order of the command list.
#pragma once

#include "grammar/cli.hpp"

// Unwraps a ReadResult into `lhs`, or returns its usage error from the enclosing reader.
#define ZUVO_CONCAT_(a, b) a##b
#define ZUVO_CONCAT(a, b) ZUVO_CONCAT_(a, b)
#define ZUVO_TRY(lhs, expr)                                                                        \
    auto ZUVO_CONCAT(zuvo_try_, __LINE__) = (expr);                                                \
    if (!ZUVO_CONCAT(zuvo_try_, __LINE__))                                                         \
        return ZUVO_CONCAT(zuvo_try_, __LINE__).error();                                           \
    lhs = std::move(*ZUVO_CONCAT(zuvo_try_, __LINE__))

namespace zuvo::client {

// Sets up the arguments and subcommands of one top-level command, given its builder.
using SetupFn = void (*)(CommandBuilder &command);
using ReadFn = ReadResult<Commands> (*)(const Matches &command);

// The required PROJECT_ID positional of the project, file and git commands.
void project_id_positional(CommandBuilder &c);

// Session commands.
void setup_new(CommandBuilder &);
void setup_send(CommandBuilder &);
void setup_attach(CommandBuilder &);
void setup_kill(CommandBuilder &);
void setup_adopt(CommandBuilder &);
void setup_open(CommandBuilder &);
void setup_tag(CommandBuilder &);
void setup_export(CommandBuilder &);
ReadResult<Commands> read_new(const Matches &);
ReadResult<Commands> read_ls(const Matches &);
ReadResult<Commands> read_send(const Matches &);
ReadResult<Commands> read_attach(const Matches &);
ReadResult<Commands> read_kill(const Matches &);
ReadResult<Commands> read_adopt(const Matches &);
ReadResult<Commands> read_open(const Matches &);
ReadResult<Commands> read_tag(const Matches &);
ReadResult<Commands> read_export(const Matches &);

// Node administration commands and the groups whose subcommands come later.
void setup_guide(CommandBuilder &);
void setup_install(CommandBuilder &);
void setup_rename_node(CommandBuilder &);
void setup_update(CommandBuilder &);
void setup_update_node(CommandBuilder &);
void setup_daemon(CommandBuilder &);
void setup_cert(CommandBuilder &);
void setup_project(CommandBuilder &);
void setup_task(CommandBuilder &);
void setup_file(CommandBuilder &);
void setup_git(CommandBuilder &);
ReadResult<Commands> read_cluster_status(const Matches &);
ReadResult<Commands> read_guide(const Matches &);
ReadResult<Commands> read_ps(const Matches &);
ReadResult<Commands> read_version(const Matches &);
ReadResult<Commands> read_install(const Matches &);
ReadResult<Commands> read_rename_node(const Matches &);
ReadResult<Commands> read_update(const Matches &);
ReadResult<Commands> read_update_node(const Matches &);
ReadResult<Commands> read_discover(const Matches &);
ReadResult<Commands> read_daemon(const Matches &);
ReadResult<Commands> read_cert(const Matches &);
ReadResult<Commands> read_project(const Matches &);
ReadResult<Commands> read_task(const Matches &);
ReadResult<Commands> read_file(const Matches &);
ReadResult<Commands> read_git(const Matches &);

// Chat, logs and clients.
void setup_chat(CommandBuilder &);
void setup_logs(CommandBuilder &);
void setup_clients(CommandBuilder &);
ReadResult<Commands> read_chat(const Matches &);
ReadResult<Commands> read_logs(const Matches &);
ReadResult<Commands> read_clients(const Matches &);

void setup_team(CommandBuilder &);
ReadResult<Commands> read_team(const Matches &);
void setup_internal(CommandBuilder &);
ReadResult<Commands> read_internal(const Matches &);
void setup_profile(CommandBuilder &);
ReadResult<Commands> read_profile(const Matches &);

// Shared by the readers: the chosen subcommand of a group, or the reader's error.
ReadResult<const Matches *> chosen_subcommand(const Matches &group);

} // namespace zuvo::client
