// The command-line tool's connection profiles (profiles.toml in the tool's configuration
// folder), as far as the app writes them: one profile saved the way `zuvo profile add` saves it,
// the file read and written whole in the tool's own layout, so that a coding agent can name the
// local daemon with `--profile` instead of holding its token.
#pragma once

#include "local/host.hpp"

#include <zuvo/util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app {

// One profile of the file; every field may be absent.
struct ToolProfile {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> token; // secret: never logged or put in an error text
    std::optional<bool> tls;
    std::optional<std::vector<std::string>> nodes;

    friend bool operator==(const ToolProfile&, const ToolProfile&) = default;
};

struct ToolProfiles {
    std::optional<std::string> default_name;
    std::map<std::string, ToolProfile> profiles;

    friend bool operator==(const ToolProfiles&, const ToolProfiles&) = default;
};

// $XDG_CONFIG_HOME/zuvo/profiles.toml (when absolute), else ~/.config/zuvo/profiles.toml.
std::optional<std::filesystem::path> tool_profiles_path(const Host& host);

// Reads the file's text; an error names the key at fault, never a value.
util::Result<ToolProfiles> parse_tool_profiles(std::string_view text);
// The file's text in the tool's fixed layout.
std::string serialize_tool_profiles(const ToolProfiles& profiles);

// Puts `profile` in the file under `name`, replacing a profile of that name whole and keeping
// every other one; it becomes the default when it is the only profile. The file is written
// whole (a fresh 0600 file renamed over it; its folder made 0700) under the tool's lock file,
// and a file that cannot be read is left as it is. Answers the file's path.
util::Result<std::filesystem::path> save_tool_profile(const Host& host, const std::string& name,
                                                      const ToolProfile& profile);

} // namespace zuvo::app
