// The start-up version check: one manifest fetch, every failure read as "nothing newer".
#include "update/check.hpp"

#include "grammar/cli.hpp"

#include <fmt/format.h>

namespace zuvo::client::update {

// Both parameters are taken by value, so they live in the coroutine's frame while the fetch is
// suspended.
boost::asio::awaitable<std::optional<std::string>>
check_for_update(UpdateSources sources, util::http::Milliseconds limit) {
    const auto settings = local_update_settings(sources.env);
    // A missing or blank manifest_url falls back to the built-in base, while channel and token
    // below still come from the settings if there are any.
    const std::string base = settings_base(settings).value_or(sources.default_base);
    if (base.empty())
        co_return std::nullopt;
    const auto channel = settings ? settings->channel : protocol::UpdateChannel::semi_stable;
    const auto token = settings ? settings->token : std::nullopt;

    auto client = util::remote_update::build_client(token);
    if (!client)
        co_return std::nullopt;
    auto manifest = co_await util::remote_update::fetch_manifest(
        *client, channel_manifest_url(base, channel), limit);
    // The fetch result is tested first, as a failed one holds no version to compare. An equal or
    // older version also gives none.
    if (!manifest || !semver_is_newer(manifest->version, zuvo_version))
        co_return std::nullopt;
    co_return manifest->version;
}

std::string new_version_notice(std::string_view version) {
    return fmt::format("\nA new version of zuvo is available: v{}  (you have v{})\nRun `zuvo "
                       "update` to upgrade.\n",
                       version, zuvo_version);
}

} // namespace zuvo::client::update
