/*
 * Sends the requests that read or change the cluster preferences and the OpenRouter settings, and
 * answers with the reply of the send. All go through send_request, except a settings change that
 * holds a key, which goes through send_secret_request.
 */
#include "commands/preference_commands.hpp"

#include "commands/secret_transport.hpp"
#include "commands/session_commands.hpp"

#include <zuvo/protocol/requests.hpp>

namespace zuvo::app::commands {

namespace req = protocol::request;

PreferenceTask save_cluster_preferences_cmd(CommandContext ctx,
                                            protocol::ClusterPreferences preferences) {
    protocol::ClientMessage m = req::SetClusterPreferences{std::move(preferences)};
    co_return co_await send_request(ctx, std::move(m));
}

PreferenceTask request_cluster_preferences_cmd(CommandContext ctx) {
    protocol::ClientMessage m = req::GetClusterPreferences{};
    co_return co_await send_request(ctx, std::move(m));
}

PreferenceTask set_openrouter_settings_cmd(CommandContext ctx, std::optional<std::string> api_key) {
    // Clearing the key (none or the empty text) carries no secret.
    const bool secret = holds_secret(api_key);
    // The key is moved away here, so the test for a secret has to come before this line.
    protocol::ClientMessage m = req::SetOpenRouterSettings{std::move(api_key)};
    // Only one of the two sends runs; a filled key never reaches the ordinary one.
    if (secret)
        co_return co_await send_secret_request(ctx, std::move(m));
    co_return co_await send_request(ctx, std::move(m));
}

PreferenceTask get_openrouter_settings_cmd(CommandContext ctx) {
    protocol::ClientMessage m = req::GetOpenRouterSettings{};
    co_return co_await send_request(ctx, std::move(m));
}

} // namespace zuvo::app::commands
