/*
 * Turns facts about the app, its log, its folders and the stored project state into replies for
 * the page. The fact commands answer at once, while the commands that touch files build a job with
 * blocking, await it and turn its outcome into JSON or a failure message. No state is kept here:
 * each project command opens the store anew from the context's host, inside the job. The
 * diagnostics answer alone needs a daemon connection, which it takes from the shared state.
 */
#include "commands/local_commands.hpp"

#include "local/app_info.hpp"
#include "log/app_log.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/async.hpp>

#include <boost/json/parse.hpp>

#include <fmt/format.h>

namespace zuvo::app::commands {

namespace json = boost::json;

namespace {

// The value goes through text: the protocol's own serializer writes it and Boost.JSON reads it
// back, so the page sees the same field names and forms as the protocol uses. The parse throws if
// that text is not valid JSON.
template <class T> json::value as_json(const T& v) {
    return json::parse(protocol::to_json(v));
}

// Used where there is no value to give: success carries JSON null, and a failure carries only the
// error's message.
CommandReply from(const util::Result<void>& r) {
    return r ? CommandReply::success(nullptr) : CommandReply::failure(r.error().message());
}

// Runs blocking file work on the blocking pool. The commands make the work before they await
// it, so that no lambda is held in their coroutines' frames.
template <class F> auto blocking(F fn) {
    // The flag that the pool hands in is dropped, so fn is never told of it and cannot stop early
    // because of it.
    return util::run_blocking([fn = std::move(fn)](const std::atomic<bool>&) { return fn(); });
}

} // namespace

CommandReply get_app_artifact_kind(const CommandContext&) {
    return CommandReply::success(json::string(app_artifact_kind));
}

CommandReply get_app_platform(const CommandContext& ctx) {
    return CommandReply::success(json::string(app_platform(*ctx.host)));
}

CommandReply get_app_build_date(const CommandContext&) {
    return CommandReply::success(json::string(app_build_date()));
}

CommandReply get_app_version(const CommandContext&) {
    return CommandReply::success(json::string(app_version));
}

// A missing limit is passed on as missing; the log reader decides what that means.
Task read_app_log_cmd(CommandContext ctx, std::optional<std::uint32_t> limit) {
    // Here and below the lambda captures by reference. That works because ctx and the arguments
    // are coroutine parameters, which live in the frame across the co_await; a variable of an
    // inner scope would not do.
    auto work = blocking([&] { return read_app_log(*ctx.host, limit); });
    auto r = co_await std::move(work);
    if (!r)
        co_return CommandReply::failure(r.error().message());
    json::array lines;
    // The lines are moved out of the result, which is not used again; their order is kept.
    for (auto& l : *r)
        lines.emplace_back(std::move(l));
    co_return CommandReply::success(std::move(lines));
}

Task clear_app_log_cmd(CommandContext ctx) {
    auto work = blocking([&] { return clear_app_log(*ctx.host); });
    co_return from(co_await std::move(work));
}

Task open_config_folder_cmd(CommandContext ctx) {
    auto work = blocking([&] { return open_folder(*ctx.host, Folder::config); });
    auto r = co_await std::move(work);
    co_return r ? CommandReply::success(json::string(*r))
                : CommandReply::failure(r.error().message());
}

Task open_log_folder_cmd(CommandContext ctx) {
    auto work = blocking([&] { return open_folder(*ctx.host, Folder::log); });
    auto r = co_await std::move(work);
    co_return r ? CommandReply::success(json::string(*r))
                : CommandReply::failure(r.error().message());
}

// Checks run from cheapest to last needed: the id is parsed, then the connection is looked up,
// then the message is built. A malformed id therefore fails with its own message even when no
// daemon is connected.
Task send_frontend_diagnostics_response_cmd(CommandContext ctx, std::string request_id,
                                            std::vector<std::string> lines,
                                            std::optional<std::string> error) {
    auto id = protocol::parse_uuid(request_id);
    if (!id)
        co_return CommandReply::failure(fmt::format("invalid request_id: {}", id.error().message));
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return CommandReply::failure(conn.error().message());
    // Refused, and nothing sent, when a text is not valid UTF-8.
    auto text = protocol::serialize(protocol::request::FrontendDiagnosticsResponse{
        *id, std::move(lines), std::move(error)});
    if (!text)
        co_return CommandReply::failure(text.error().message);
    co_return from(co_await (*conn)->send_text(std::move(*text)));
}

Task forget_project_usage_cmd(CommandContext ctx, std::string project_id) {
    auto work = blocking([&] {
        return ProjectUiStateStore::production(*ctx.host).forget_project_usage(project_id);
    });
    co_return from(co_await std::move(work));
}

// The time is read inside the job, just before the store is called, and what the store answers
// goes back to the page as JSON.
Task record_project_usage_cmd(CommandContext ctx, std::string project_id) {
    auto work = blocking([&] {
        return ProjectUiStateStore::production(*ctx.host).record_project_usage(project_id,
                                                                               now_ms(*ctx.host));
    });
    auto r = co_await std::move(work);
    co_return r ? CommandReply::success(as_json(*r)) : CommandReply::failure(r.error().message());
}

// Loading gives a plain value and not a Result, so there is no failure branch here; the same holds
// for the runners and command usage loads below.
Task load_project_usage_cmd(CommandContext ctx) {
    auto work =
        blocking([&] { return ProjectUiStateStore::production(*ctx.host).load_project_usage(); });
    auto usage = co_await std::move(work);
    co_return CommandReply::success(as_json(usage));
}

Task save_project_runners_cmd(CommandContext ctx, std::string project_id,
                              std::vector<ProjectRunnerEntry> entries) {
    // The entries are moved out of the coroutine's parameter when the job runs, so the job may run
    // only once and the coroutine must not read them afterwards.
    auto work = blocking([&] {
        return ProjectUiStateStore::production(*ctx.host).save_project_runners(project_id,
                                                                               std::move(entries));
    });
    co_return from(co_await std::move(work));
}

Task load_project_runners_cmd(CommandContext ctx, std::string project_id) {
    auto work = blocking([&] {
        return ProjectUiStateStore::production(*ctx.host).load_project_runners(project_id);
    });
    auto list = co_await std::move(work);
    co_return CommandReply::success(as_json(list));
}

Task save_project_command_usage_cmd(CommandContext ctx, std::string project_id,
                                    std::vector<ProjectCommandUsageEntry> entries) {
    auto work = blocking([&] {
        return ProjectUiStateStore::production(*ctx.host).save_project_command_usage(
            project_id, std::move(entries));
    });
    co_return from(co_await std::move(work));
}

Task load_project_command_usage_cmd(CommandContext ctx, std::string project_id) {
    auto work = blocking([&] {
        return ProjectUiStateStore::production(*ctx.host).load_project_command_usage(project_id);
    });
    auto list = co_await std::move(work);
    co_return CommandReply::success(as_json(list));
}

} // namespace zuvo::app::commands
