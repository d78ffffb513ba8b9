/*
 * Turns each notes call into one protocol message and answers with whatever send_request replies.
 * The arguments are moved into a request struct, that becomes a ClientMessage local, and
 * send_note_request carries it on with the context. Uploads and synchronisation check their input
 * first and return a failure without sending. A settings change picks between this ordinary path
 * and send_secret_request, depending on whether it holds a storage key. No state is kept here
 * between calls.
 */
#include "commands/note_commands.hpp"

#include "commands/payload.hpp"
#include "commands/secret_transport.hpp"
#include "commands/session_commands.hpp"

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/requests.hpp>

#include <utility>

namespace zuvo::app::commands {

namespace req = protocol::request;

// Each body builds its message in a local before awaiting the send: g++ 12 may destroy the
// temporaries of a co_await expression twice. No body writes a log record.

namespace {

// Context and message are taken by value, so both live in this coroutine's frame until the send
// has ended; the callers can therefore give up their own copies.
NoteTask send_note_request(CommandContext ctx, protocol::ClientMessage m) {
    co_return co_await send_request(ctx, std::move(m));
}

} // namespace

NoteTask list_notes_cmd(CommandContext ctx, NoteText node_id) {
    // An absent node_id stays absent in the request; no default node is filled in here.
    protocol::ClientMessage m = req::ListNotes{std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask read_note_cmd(CommandContext ctx, std::string path, NoteText node_id) {
    protocol::ClientMessage m = req::ReadNote{std::move(path), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask read_note_binary_cmd(CommandContext ctx, std::string path, NoteText node_id) {
    protocol::ClientMessage m = req::ReadNoteBinary{std::move(path), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask write_note_cmd(CommandContext ctx, std::string path, std::string content,
                        NoteText base_sha256, NoteText node_id) {
    // The values are matched by position. path and content have the same type, as do base_sha256
    // and node_id, so a swapped pair would still compile. The hash is not compared with the
    // content here, and an absent one is sent as absent.
    protocol::ClientMessage m = req::WriteNote{std::move(path), std::move(content),
                                               std::move(base_sha256), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask create_note_cmd(CommandContext ctx, std::string path, std::string request_id,
                         NoteText node_id) {
    // request_id is the caller's own: it is neither generated nor checked for uniqueness here, and
    // an empty one is sent as it is.
    protocol::ClientMessage m =
        req::CreateNote{std::move(path), std::move(request_id), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

// The payload is decoded before the connection is looked at: a bad one is reported even
// without a daemon. Only canonical base64 is accepted, so the text on the wire is the caller's.
NoteTask upload_note_cmd(CommandContext ctx, std::string path, std::string data_base64,
                         std::string request_id, NoteText node_id) {
    // The limit is inclusive: 26214400 bytes take 34952536 characters ending in "==", which count
    // as 26214402 - 2 and pass, while one byte more is refused. Doing this before the decode keeps
    // an oversized text from being decoded at all.
    if (auto fits = check_payload_size(data_base64, note_payload_limit, "note"); !fits)
        co_return CommandReply::failure(fits.error().message());
    auto data = protocol::base64::decode(data_base64);
    if (!data)
        co_return CommandReply::failure("invalid base64 payload: " + data.error().message);
    data_base64 = {}; // the decoded bytes replace the text
    // The decoded bytes are moved, not copied, so a large upload is held once while it is handed
    // over. data has been tested above, which the dereference relies on.
    protocol::ClientMessage m = req::UploadNote{std::move(path), std::move(*data),
                                                std::move(request_id), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask delete_note_cmd(CommandContext ctx, std::string path, std::string request_id,
                         NoteText node_id) {
    protocol::ClientMessage m =
        req::DeleteNote{std::move(path), std::move(request_id), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask rename_note_cmd(CommandContext ctx, std::string from, std::string to,
                         std::string request_id, NoteText node_id) {
    // from must stay ahead of to: both are plain strings, so the reversed order would compile and
    // rename the wrong way round.
    protocol::ClientMessage m =
        req::RenameNote{std::move(from), std::move(to), std::move(request_id), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask copy_note_cmd(CommandContext ctx, std::string from, std::string to, std::string request_id,
                       NoteText node_id) {
    // Source first, then target, as for a rename; equal paths are not caught here.
    protocol::ClientMessage m =
        req::CopyNote{std::move(from), std::move(to), std::move(request_id), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask create_folder_cmd(CommandContext ctx, std::string path, std::string request_id,
                           NoteText node_id) {
    protocol::ClientMessage m =
        req::CreateFolder{std::move(path), std::move(request_id), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask search_notes_cmd(CommandContext ctx, std::string query, std::string request_id,
                          NoteText node_id) {
    protocol::ClientMessage m =
        req::SearchNotes{std::move(query), std::move(request_id), std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask get_notes_settings_cmd(CommandContext ctx, NoteText node_id) {
    protocol::ClientMessage m = req::GetNotesSettings{std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask test_notes_s3_cmd(CommandContext ctx, NoteText node_id) {
    protocol::ClientMessage m = req::TestNotesS3{std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

NoteTask sync_notes_cmd(CommandContext ctx, std::string direction, NoteText node_id) {
    // Left without a value on purpose of the chain below: three branches set it and the last one
    // returns, so it is set whenever it is read. A new direction needs its own branch there.
    protocol::NotesSyncDirection d;
    // The match is exact and case-sensitive: "Pull" or an empty text ends in the failure, which
    // repeats the text it was given.
    if (direction == "pull")
        d = protocol::NotesSyncDirection::pull;
    else if (direction == "push")
        d = protocol::NotesSyncDirection::push;
    else if (direction == "both")
        d = protocol::NotesSyncDirection::both;
    else
        co_return CommandReply::failure("invalid sync direction: " + direction);
    protocol::ClientMessage m = req::SyncNotes{d, std::move(node_id)};
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

// The settings pass unchanged. A change that carries a storage key goes through the secret
// check; one without (absent or empty keys) is queued like any other request.
NoteTask set_notes_settings_cmd(CommandContext ctx, bool enabled, std::string local_dir,
                                std::string user, std::string bucket, std::string endpoint,
                                std::string region, NoteText access_key, NoteText secret_key,
                                std::uint64_t sync_interval_secs, NoteText node_id) {
    // This has to be worked out before the keys are moved into the message, since afterwards the
    // two optionals no longer hold them. One key is enough: an absent access_key with a filled
    // secret_key still makes the change a secret one.
    const bool carries = holds_secret(access_key) || holds_secret(secret_key);
    // Five strings in a row, local_dir to region, are told apart by position alone, so their order
    // must follow the request's fields. The interval is passed on without a range check.
    protocol::ClientMessage m = req::SetNotesSettings{enabled,
                                                      std::move(local_dir),
                                                      std::move(user),
                                                      std::move(bucket),
                                                      std::move(endpoint),
                                                      std::move(region),
                                                      std::move(access_key),
                                                      std::move(secret_key),
                                                      sync_interval_secs,
                                                      std::move(node_id)};
    // Returning from this branch keeps a message with a key off the ordinary path, so it is sent
    // once and only through the secret check.
    if (carries)
        co_return co_await send_secret_request(ctx, std::move(m));
    co_return co_await send_note_request(std::move(ctx), std::move(m));
}

} // namespace zuvo::app::commands
