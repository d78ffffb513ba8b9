// The start-up version check: one manifest fetch, every failure read as "nothing newer".
#include "update/check.hpp"

#include "grammar/cli.hpp"

#include <fmt/format.h>

#include <charconv>

namespace zuvo::client::update {

namespace {

// One or more decimal digits after at most one "+", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Semver> parse_semver(std::string_view text) {
    while (text.starts_with('v'))
        text.remove_prefix(1);
    const auto dot1 = text.find('.');
    if (dot1 == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(dot1 + 1);
    const auto dot2 = rest.find('.');
    auto major = parse_number(text.substr(0, dot1));
    auto minor = parse_number(rest.substr(0, dot2));
    if (!major || !minor)
        return std::nullopt;
    std::uint64_t patch = 0;
    if (dot2 != std::string_view::npos)
        patch = parse_number(rest.substr(dot2 + 1)).value_or(0);
    return Semver{*major, *minor, patch};
}

bool semver_is_newer(std::string_view remote, std::string_view current) {
    auto r = parse_semver(remote);
    auto c = parse_semver(current);
    if (r && c)
        return *r > *c;
    return remote != current;
}

boost::asio::awaitable<std::optional<std::string>>
check_for_update(UpdateSources sources, util::http::Milliseconds limit) {
    const auto settings = local_update_settings(sources.env);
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
