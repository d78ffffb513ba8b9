// Typed views of the local daemon's own files: its TOML configuration and the one-line JSON
// summary that the command-line tool prints after `install --non-interactive --json`. The
// views skip keys they do not know and reject known keys of the wrong type. A line-keeping
// editor changes single keys of the configuration without touching any other line.
#pragma once

#include <zuvo/util/error.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app {

inline constexpr std::uint16_t daemon_default_port = 9178;
inline constexpr std::uint16_t daemon_default_peer_port = 9179;
inline constexpr std::string_view daemon_default_bind = "127.0.0.1";

// What the settings view shows of the configuration.
struct RawLocalConfig {
    std::string bind{daemon_default_bind};
    std::uint16_t port = daemon_default_port;
    std::optional<std::string> token;
    std::optional<std::string> display_name;
    std::optional<std::string> user_secret;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    bool persistent_sessions = false;
};

// The `[cluster]` table.
struct LocalClusterSection {
    std::optional<std::string> node_id;
    std::vector<std::string> peers;
    std::uint16_t peer_port = daemon_default_peer_port;
    std::string cluster_token;
    std::vector<std::string> advertise_addresses;
    std::optional<std::string> display_name;
};

// What joining a cluster reads.
struct FullLocalConfig {
    std::string bind{daemon_default_bind};
    std::uint16_t port = daemon_default_port;
    std::optional<std::string> token;
    std::optional<std::string> display_name;
    std::optional<LocalClusterSection> cluster;
};

// The installer's summary line.
struct InstallResult {
    std::string node_name;
    std::string bind;
    std::uint16_t port = 0;
    std::string token;
    std::string binary;
    std::string config;
};

util::Result<RawLocalConfig> read_raw_local_config(std::string_view toml_text);
util::Result<FullLocalConfig> read_full_local_config(std::string_view toml_text);
util::Result<InstallResult> read_install_result(std::string_view json_line);

// The summary of the tool's whole standard output: the last line whose first non-blank
// character is "{". Errors: "JSON parse error: {}" and "no JSON summary in install output:\n…".
util::Result<InstallResult> parse_install_output(std::string_view output);

// One edit of a key of the configuration: a TOML value text (already written as TOML), or
// nothing to remove the key.
struct ConfigEdit {
    std::string key;
    std::optional<std::string> value;
};

// TOML forms of values for `ConfigEdit`.
std::string toml_quoted(std::string_view text);
std::string toml_string_array(const std::vector<std::string>& items);

// Applies `edits` to the keys of the table `table` ("" for the top level, else the name of a
// `[table]` section, created at the end when missing). Only the lines of the edited keys
// change: every other key, comment and blank line stays as it was. A key that is set and
// absent is added at the end of its table's own keys. The result is checked to parse.
util::Result<std::string> edit_config_text(std::string_view toml_text, std::string_view table,
                                           const std::vector<ConfigEdit>& edits);

} // namespace zuvo::app
