// Settling the update manifest address and token from options, settings and the built-in base.
#include "update/target.hpp"

#include "utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace zuvo::client::update {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view manifest_file_name(protocol::UpdateChannel channel) {
    return channel == protocol::UpdateChannel::unstable ? "manifest-unstable.json"
                                                        : "manifest.json";
}

} // namespace

std::optional<std::string> settings_base(const std::optional<protocol::RemoteUpdateSettings> &s) {
    if (s && s->manifest_url) {
        // A manifest_url of white space alone counts as unset, so callers go on to their built-in
        // base.
        auto t = trim(*s->manifest_url);
        if (!t.empty())
            return std::string(t);
    }
    return std::nullopt;
}

std::optional<protocol::RemoteUpdateSettings> local_update_settings(const Environment &env) {
    auto path = daemon_config_path(env);
    if (!path)
        return std::nullopt;
    auto config = load_daemon_config(*path);
    if (!config)
        return std::nullopt;
    return daemon_update_settings(*config);
}

std::string channel_manifest_url(std::string_view base, protocol::UpdateChannel channel) {
    // Trailing slashes go first, so the last segment below is a real name and the result gets one
    // slash: "a/b/" gives "a/b/manifest.json".
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    if (auto slash = base.rfind('/'); slash != std::string_view::npos) {
        std::string_view last = base.substr(slash + 1);
        // For the unstable channel "a/b/manifest.json" becomes "a/b/manifest-unstable.json": the
        // channel picks the file, whichever one the base names.
        if (last.size() >= 5 && last.ends_with(".json"))
            base = base.substr(0, slash);
    }
    return fmt::format("{}/{}", base, manifest_file_name(channel));
}

std::optional<std::string> url_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return std::nullopt;
    const std::string scheme = lower(url.substr(0, scheme_end));
    std::string_view authority = url.substr(scheme_end + 3);
    // find_first_of gives npos when no path, query or fragment follows; min turns that into the
    // full length.
    authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
    // User information before the last '@' is no part of the origin, so it cannot make two
    // addresses differ.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    const auto colon = authority.rfind(':');
    // A ']' after the last colon means that the colon lies inside a bracketed IPv6 host: "[::1]"
    // has no port, "[::1]:8080" has port 8080.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;
    // Makes an omitted port equal to the written default, so https with and without ":443" compare
    // equal. Other schemes keep an empty port.
    if (port.empty())
        port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    return fmt::format("{}://{}:{}", scheme, lower(host), port);
}

util::Result<UpdateTarget> resolve_update_target(const std::optional<std::string> &from,
                                                 const std::optional<std::string> &channel,
                                                 const std::optional<std::string> &remote_token,
                                                 const UpdateSources &sources) {
    const auto settings = local_update_settings(sources.env);

    // The stored channel is only the starting value; --channel overrides it, and any other
    // spelling is an error rather than a fallback.
    protocol::UpdateChannel chosen =
        settings ? settings->channel : protocol::UpdateChannel::semi_stable;
    if (channel) {
        if (*channel == "semi-stable")
            chosen = protocol::UpdateChannel::semi_stable;
        else if (*channel == "unstable")
            chosen = protocol::UpdateChannel::unstable;
        else
            return util::Error::msg(
                fmt::format("invalid --channel '{}' (expected semi-stable or unstable)", *channel));
    }

    // The base the stored token belongs to: the configured one, else the built-in one.
    const std::string home_base = settings_base(settings).value_or(sources.default_base);
    const std::string base = from ? *from : home_base;
    if (!from && base.empty())
        return util::Error::msg(
            "no update source configured: set [update] manifest_url or pass --from");

    // The channel's file name is applied to a --from base as well, so --from may name a folder or
    // a ".json" file.
    UpdateTarget target{channel_manifest_url(base, chosen), std::nullopt};
    if (remote_token) {
        target.token = *remote_token;
    } else if (settings && settings->token) {
        // Without --from the target is the home base itself and needs no comparison. With it both
        // origins must match; testing `home` first matters because two empty optionals compare
        // equal, which would release the token to an address without an origin.
        const auto home = url_origin(home_base);
        if (!from || (home && url_origin(*from) == home))
            target.token = settings->token;
    }
    return target;
}

} // namespace zuvo::client::update
