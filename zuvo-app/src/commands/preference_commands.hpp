// Bodies of the cluster preference commands and of the OpenRouter key commands. Each queues one
// request and answers null at once; the answers reach the page as events. The key travels only
// in its request: never logged, and never answered back (the page learns whether one is set).
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/protocol/preferences.hpp>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace zuvo::app::commands {

using PreferenceTask = boost::asio::awaitable<CommandReply>;

PreferenceTask save_cluster_preferences_cmd(CommandContext ctx,
                                            protocol::ClusterPreferences preferences);
PreferenceTask request_cluster_preferences_cmd(CommandContext ctx);
PreferenceTask set_openrouter_settings_cmd(CommandContext ctx, std::optional<std::string> api_key);
PreferenceTask get_openrouter_settings_cmd(CommandContext ctx);

} // namespace zuvo::app::commands
