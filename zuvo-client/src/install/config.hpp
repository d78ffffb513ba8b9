// The daemon configuration text the installer writes, and the connect config it leaves for
// the user who ran it through sudo. Own TOML emitter: the line layout is fixed.
#pragma once

#include "install/files.hpp"
#include "install/system.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::client::install {

inline constexpr std::uint16_t default_peer_port = 9179;

// The cluster settings the installer's wizard gathers.
struct ClusterConfig {
    std::string cluster_token;
    std::vector<std::string> peers;
    std::vector<std::string> advertise_addresses;
    std::uint16_t peer_port = default_peer_port;
};

// A TOML basic string: quotes around the text with backslash, double quote and every control
// character escaped; bytes that are not UTF-8 become U+FFFD.
std::string toml_string(std::string_view text);

// "key = value" for a text value, without the line feed.
std::string toml_text_line(std::string_view key, std::string_view text);

// The daemon configuration file's text.
std::string build_config_toml(std::string_view display_name, std::string_view bind,
                              std::uint16_t port, std::string_view token,
                              std::string_view claude_bin,
                              const std::optional<std::string>& default_working_dir,
                              const std::optional<ClusterConfig>& cluster,
                              const std::optional<std::string>& user_secret);

// Where the daemon configuration file lies for the environment `env`.
util::Result<std::filesystem::path> config_path(const Environment& env);

// The same file as a location below its trusted base folder (XDG_CONFIG_HOME, or the home).
util::Result<Beneath> config_location(const Environment& env);

// The password-database entry of the user named by SUDO_USER.
struct SudoUser {
    std::string name;
    std::filesystem::path home;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The home of the user named by SUDO_USER (looked up with `getent passwd`), or none.
std::optional<std::filesystem::path> sudo_user_home(const System& sys);

// The client connect config's text.
std::string build_client_config_toml(std::string_view display_name, std::string_view bind,
                                     std::uint16_t port, std::string_view token,
                                     const std::filesystem::path& daemon_config);

// Leaves the connect config in the sudo user's ~/.config/zuvo when there is such a user and
// no such file yet. Reports on `sys.out` (nothing with `json`); never fails the install.
void write_sudo_user_client_config(const System& sys, std::string_view display_name,
                                   std::string_view bind, std::uint16_t port,
                                   std::string_view token,
                                   const std::filesystem::path& daemon_config, bool json);

} // namespace zuvo::client::install
