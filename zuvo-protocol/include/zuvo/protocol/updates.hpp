// Client artifacts a node hands out, the update manifest an update server publishes, and a
// node's settings for updating itself from such a manifest.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::protocol {

// What a client artifact kept by a node is.
enum class ClientArtifactKind { cli, app_installer, android_apk };

template <> struct EnumTraits<ClientArtifactKind> {
    static constexpr std::string_view name = "ClientArtifactKind";
    static constexpr std::array<std::string_view, 3> names{"cli", "app_installer", "android_apk"};
};

// One client artifact that a node keeps and can hand out; asked for by kind and platform.
struct ClientArtifactInfo {
    ClientArtifactKind kind = ClientArtifactKind::cli;
    std::string platform;
    std::string version;
    std::string sha256; // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
    std::string build_date; // free text; empty when the node has none
    std::string filename;

    static constexpr RecordInfo record_info{"ClientArtifactInfo"};
    static constexpr auto fields() {
        return FieldList{req("kind", &ClientArtifactInfo::kind),
                         req("platform", &ClientArtifactInfo::platform),
                         req("version", &ClientArtifactInfo::version),
                         req("sha256", &ClientArtifactInfo::sha256),
                         req("size", &ClientArtifactInfo::size),
                         dflt("build_date", &ClientArtifactInfo::build_date),
                         req("filename", &ClientArtifactInfo::filename)};
    }
    friend bool operator==(const ClientArtifactInfo&, const ClientArtifactInfo&) = default;
};

// What a file of the update manifest is. No catch-all: a manifest naming another kind is
// unreadable as a whole.
enum class RemoteArtifactKind { daemon, cli, app_installer, android_apk };

template <> struct EnumTraits<RemoteArtifactKind> {
    static constexpr std::string_view name = "RemoteArtifactKind";
    static constexpr std::array<std::string_view, 4> names{"daemon", "cli", "app_installer",
                                                           "android_apk"};
};

// One downloadable file of a release.
struct RemoteArtifact {
    RemoteArtifactKind kind = RemoteArtifactKind::daemon;
    std::string platform;
    std::string filename;
    std::string sha256; // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
    std::string url; // absolute http(s) address, or relative to the manifest's own address
    std::string build_date;
    // The publisher's Ed25519 signature over the artifact's bytes, in base64; older
    // manifests have none.
    std::optional<std::string> signature{};

    static constexpr RecordInfo record_info{"RemoteArtifact"};
    static constexpr auto fields() {
        return FieldList{req("kind", &RemoteArtifact::kind),
                         req("platform", &RemoteArtifact::platform),
                         req("filename", &RemoteArtifact::filename),
                         req("sha256", &RemoteArtifact::sha256),
                         req("size", &RemoteArtifact::size),
                         req("url", &RemoteArtifact::url),
                         dflt("build_date", &RemoteArtifact::build_date),
                         dflt("signature", &RemoteArtifact::signature)};
    }
    friend bool operator==(const RemoteArtifact&, const RemoteArtifact&) = default;
};

// The document at a manifest address: one release and its files, in the publisher's order.
// Read with from_str<RemoteUpdateManifest>(text); the clients never write it.
struct RemoteUpdateManifest {
    std::string version;
    std::string build_date;
    std::vector<RemoteArtifact> artifacts;

    static constexpr RecordInfo record_info{"RemoteUpdateManifest"};
    static constexpr auto fields() {
        return FieldList{req("version", &RemoteUpdateManifest::version),
                         dflt("build_date", &RemoteUpdateManifest::build_date),
                         req("artifacts", &RemoteUpdateManifest::artifacts)};
    }
    friend bool operator==(const RemoteUpdateManifest&, const RemoteUpdateManifest&) = default;
};

// Which release line a node follows.
enum class UpdateChannel { semi_stable, unstable };

template <> struct EnumTraits<UpdateChannel> {
    static constexpr std::string_view name = "UpdateChannel";
    static constexpr std::array<std::string_view, 2> names{"semi-stable", "unstable"};
};

// A node's settings for updating from a manifest; every key has a default.
struct RemoteUpdateSettings {
    std::optional<std::string> manifest_url; // none leaves the choice to the node
    UpdateChannel channel = UpdateChannel::semi_stable;
    std::optional<std::string> token; // access token of the update server
    bool auto_check = true;
    std::uint64_t interval_secs = 21600;

    static constexpr RecordInfo record_info{"RemoteUpdateSettings", false, true};
    static constexpr auto fields() {
        return FieldList{opt("manifest_url", &RemoteUpdateSettings::manifest_url),
                         dflt("channel", &RemoteUpdateSettings::channel),
                         opt("token", &RemoteUpdateSettings::token).secret(),
                         dflt(
                             "auto_check", &RemoteUpdateSettings::auto_check, +[] { return true; }),
                         dflt(
                             "interval_secs", &RemoteUpdateSettings::interval_secs,
                             +[]() -> std::uint64_t { return 21600; })};
    }
    friend bool operator==(const RemoteUpdateSettings&, const RemoteUpdateSettings&) = default;
};

} // namespace zuvo::protocol
