/*
 * Turns chat calls from the page into requests for the daemon. Texts that stand for UUIDs are
 * parsed and pasted files decoded first, and any failure there ends the call before the connection
 * is looked up. The finished message then goes through send_chat_request, which finds the
 * connection, serializes and queues. Commands that need nothing but a chat id share the
 * chat_id_request template. Success means that the request was queued, not that the daemon has
 * carried it out.
 */
#include "commands/chat_commands.hpp"
#include "commands/payload.hpp"

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/uuid.hpp>

#include <fmt/format.h>

#include <utility>

namespace zuvo::app::commands {

namespace asio = boost::asio;
namespace req = protocol::request;

namespace {

CommandReply chat_failure(std::string text) {
    return CommandReply::failure(std::move(text));
}

// The prefix must bring its own colon and space, because the parser's message is appended
// directly: "invalid chat id: " and then the reason.
util::Result<protocol::Uuid> chat_uuid(std::string_view text, std::string_view prefix) {
    auto r = protocol::parse_uuid(text);
    if (!r)
        return util::Error::msg(std::string(prefix) + r.error().message);
    return *r;
}

util::Result<protocol::Uuid> chat_id_of(std::string_view text) {
    return chat_uuid(text, "invalid chat id: ");
}

// The one path of every chat request to the daemon: queued on the normal queue of the live
// connection, answered null once queued. Nothing is logged, nothing retried.
asio::awaitable<CommandReply> send_chat_request(const CommandContext& ctx,
                                                const protocol::ClientMessage& m) {
    // Both parameters are references, so the caller must keep context and message alive across the
    // await. The callers here do so by holding them in their own coroutine frames. The connection
    // is looked up before serializing, so without one no text is built.
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return chat_failure(conn.error().message());
    auto text = protocol::serialize(m);
    if (!text)
        co_return chat_failure(text.error().message);
    // The result of the send is checked as well, so a connection that refuses the text gives a
    // failure reply instead of null.
    auto sent = co_await (*conn)->send_text(std::move(*text));
    if (!sent)
        co_return chat_failure(sent.error().message());
    co_return CommandReply::success(nullptr);
}

// R must be constructible from a single UUID. The chat id comes by reference and is read only once
// the coroutine runs, so callers await it at once while their own string parameter still exists.
template <class R> ChatTask chat_id_request(CommandContext ctx, const std::string& chat_id) {
    auto id = chat_id_of(chat_id);
    if (!id)
        co_return chat_failure(id.error().message());
    protocol::ClientMessage m = R{*id};
    co_return co_await send_chat_request(ctx, m);
}

} // namespace

// Works through the files in order and gives back all of them or an error. Four files of 9 MiB
// each pass the per-file limit, but the running total goes 9, 18, 27, 36 and the fourth is refused
// at 32 MiB; the three already decoded are discarded with the local vector.
util::Result<std::vector<protocol::ChatFileUpload>>
decode_chat_files(std::vector<ChatFileUploadInput> files) {
    // Exactly 16 files are still accepted; the seventeenth refuses the message as a whole.
    if (files.size() > max_pasted_files)
        return util::Error::msg(
            fmt::format("a chat message can contain at most {} pasted files", max_pasted_files));
    std::vector<protocol::ChatFileUpload> out;
    out.reserve(files.size());
    std::size_t total = 0;
    for (auto& file : files) {
        // Both limits are checked on the length the text decodes to, before it is decoded; a
        // text that then decodes at all decodes to exactly that length.
        const auto size = base64_decoded_length(file.data_base64);
        // A file of exactly 10 MiB passes. The shift by 20 turns bytes into MiB for the text:
        // 10485760 >> 20 is 10.
        if (size > max_pasted_file_bytes)
            return util::Error::msg(fmt::format("{} exceeds the {} MiB pasted-file limit",
                                                file.name, max_pasted_file_bytes >> 20));
        // The sum cannot overflow: at most 16 files of at most 10 MiB each reach this line, 160
        // MiB in all.
        total += size;
        if (total > max_pasted_message_bytes)
            return util::Error::msg(fmt::format("pasted files exceed the {} MiB per-message limit",
                                                max_pasted_message_bytes >> 20));
        auto bytes = protocol::base64::decode(file.data_base64);
        if (!bytes)
            return util::Error::msg(
                fmt::format("invalid base64 for {}: {}", file.name, bytes.error().message));
        // The input text is released as soon as its record exists.
        std::string().swap(file.data_base64);
        out.push_back(protocol::ChatFileUpload{std::move(file.name), std::move(*bytes)});
    }
    return out;
}

ChatTask mcp_servers_list_cmd(CommandContext ctx, std::optional<std::string> working_dir) {
    protocol::ClientMessage m = req::ListMcpServers{std::move(working_dir)};
    co_return co_await send_chat_request(ctx, m);
}

ChatTask chat_design_screens_cmd(CommandContext ctx, std::string chat_id) {
    co_return co_await chat_id_request<req::GetChatDesignScreens>(std::move(ctx), chat_id);
}

ChatTask chat_attachment_statuses_cmd(CommandContext ctx, std::string chat_id, bool refresh) {
    auto id = chat_id_of(chat_id);
    if (!id)
        co_return chat_failure(id.error().message());
    protocol::ClientMessage m = req::GetChatAttachmentStatuses{*id, refresh};
    co_return co_await send_chat_request(ctx, m);
}

ChatTask chat_remove_attachments_cmd(CommandContext ctx, std::string chat_id,
                                     std::vector<std::string> attachment_ids) {
    // Attachment ids are parsed before the chat id, so a bad attachment id is the one reported
    // when both are wrong. One bad id refuses the whole removal, and an empty list is still sent.
    std::vector<protocol::Uuid> ids;
    ids.reserve(attachment_ids.size());
    for (const auto& text : attachment_ids) {
        auto id = chat_uuid(text, "invalid attachment id: ");
        if (!id)
            co_return chat_failure(id.error().message());
        ids.push_back(*id);
    }
    auto id = chat_id_of(chat_id);
    if (!id)
        co_return chat_failure(id.error().message());
    protocol::ClientMessage m = req::RemoveChatAttachments{*id, std::move(ids)};
    co_return co_await send_chat_request(ctx, m);
}

ChatTask chat_add_attachments_cmd(CommandContext ctx, std::string chat_id,
                                  std::vector<protocol::ChatAttachmentInput> items) {
    auto id = chat_id_of(chat_id);
    if (!id)
        co_return chat_failure(id.error().message());
    protocol::ClientMessage m = req::AddChatAttachments{*id, std::move(items)};
    co_return co_await send_chat_request(ctx, m);
}

ChatTask chat_update_settings_cmd(CommandContext ctx, std::string chat_id,
                                  protocol::ChatSettings settings) {
    auto id = chat_id_of(chat_id);
    if (!id)
        co_return chat_failure(id.error().message());
    protocol::ClientMessage m = req::UpdateChatSettings{*id, std::move(settings)};
    co_return co_await send_chat_request(ctx, m);
}

ChatTask chat_stop_cmd(CommandContext ctx, std::string chat_id) {
    co_return co_await chat_id_request<req::StopChat>(std::move(ctx), chat_id);
}

ChatTask chat_approve_permissions_cmd(
    CommandContext ctx, std::string chat_id, std::vector<std::string> request_ids,
    std::optional<std::map<std::string, std::map<std::string, std::string>>> answers) {
    auto id = chat_id_of(chat_id);
    if (!id)
        co_return chat_failure(id.error().message());
    // The request takes a plain map, so absent answers become an empty one. The decltype
    // expression names the map type inside the optional, which saves spelling it out again.
    protocol::ClientMessage m = req::ApproveChatPermissions{
        *id, std::move(request_ids), std::move(answers).value_or(decltype(answers)::value_type{})};
    co_return co_await send_chat_request(ctx, m);
}

ChatTask chat_send_cmd(CommandContext ctx, std::string chat_id, std::string text,
                       std::vector<std::string> linked_notes,
                       std::vector<ChatFileUploadInput> files) {
    // Decoding comes before the chat id check, so a file over the limit is reported even when the
    // id is wrong too. Nothing has been queued at either return.
    auto decoded = decode_chat_files(std::move(files));
    if (!decoded)
        co_return chat_failure(decoded.error().message());
    auto id = chat_id_of(chat_id);
    if (!id)
        co_return chat_failure(id.error().message());
    protocol::ClientMessage m =
        req::SendChatMessage{*id, std::move(text), std::move(linked_notes), std::move(*decoded)};
    co_return co_await send_chat_request(ctx, m);
}

ChatTask chat_delete_cmd(CommandContext ctx, std::string chat_id) {
    co_return co_await chat_id_request<req::DeleteChat>(std::move(ctx), chat_id);
}

ChatTask chat_rename_cmd(CommandContext ctx, std::string chat_id, std::string title) {
    auto id = chat_id_of(chat_id);
    if (!id)
        co_return chat_failure(id.error().message());
    protocol::ClientMessage m = req::RenameChat{*id, std::move(title)};
    co_return co_await send_chat_request(ctx, m);
}

ChatTask chat_open_cmd(CommandContext ctx, std::string chat_id) {
    co_return co_await chat_id_request<req::OpenChat>(std::move(ctx), chat_id);
}

ChatTask chat_create_cmd(CommandContext ctx, std::string title,
                         std::optional<std::string> project_id, protocol::AgentProvider provider,
                         protocol::ChatSettings settings,
                         protocol::ChatWorkspaceKind workspace_kind,
                         std::optional<std::string> workspace_dir,
                         std::optional<std::vector<protocol::ChatAttachmentInput>> attachments) {
    // Stays empty when the page names no project. A project id that is present but an empty string
    // still goes to the parser and is not taken as "no project".
    std::optional<protocol::Uuid> project;
    if (project_id) {
        auto id = chat_uuid(*project_id, "invalid project id: ");
        if (!id)
            co_return chat_failure(id.error().message());
        project = *id;
    }
    // The values are positional, so their order must follow the fields of CreateChat. The settings
    // are handed over as three separate fields here, whereas chat_update_settings_cmd sends the
    // record whole. Absent attachments become an empty list.
    protocol::ClientMessage m = req::CreateChat{
        std::move(title),
        project,
        provider,
        std::move(settings.model),
        std::move(settings.permission_mode),
        std::move(settings.mcp_servers),
        workspace_kind,
        std::move(workspace_dir),
        std::move(attachments).value_or(std::vector<protocol::ChatAttachmentInput>{})};
    co_return co_await send_chat_request(ctx, m);
}

ChatTask chat_list_cmd(CommandContext ctx) {
    // There is no argument to check, so a failure can come only from the connection, the
    // serializer or the send.
    protocol::ClientMessage m = req::ListChats{};
    co_return co_await send_chat_request(ctx, m);
}

} // namespace zuvo::app::commands
