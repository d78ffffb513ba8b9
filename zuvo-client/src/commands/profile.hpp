// Saved connection profiles (profiles.toml) and the bodies of the `profile` subcommands.
#pragma once

#include "config_files.hpp"
#include <zuvo/util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::client {

// One saved connection; every field may be absent.
struct Profile {
    std::optional<std::string> host{};
    std::optional<std::uint16_t> port{};
    std::optional<std::string> token{}; // secret: never printed, logged or put in an error text
    std::optional<bool> tls{};          // false is kept apart from absent
    std::optional<std::vector<std::string>> nodes{}; // host:port addresses

    friend bool operator==(const Profile &, const Profile &) = default;
};

// The whole profiles file. `default_name` is the file's `default` key; it may name a profile
// that does not exist, which then counts as unset.
struct Profiles {
    std::optional<std::string> default_name;
    std::map<std::string, Profile> profiles; // byte-wise order of names

    // A missing file (or one whose metadata cannot be read) gives empty profiles.
    static util::Result<Profiles> load(const std::filesystem::path &path);
    util::Result<void> save(const std::filesystem::path &path) const;

    // The profile named `name`, else the default one; none when that entry does not exist.
    // A given name never falls back to the default.
    const Profile *effective(const std::optional<std::string> &name) const;

    friend bool operator==(const Profiles &, const Profiles &) = default;
};

// ~/.config/zuvo/profiles.toml, or inside XDG_CONFIG_HOME when that is absolute.
util::Result<std::filesystem::path> profiles_path(const Environment &env = Environment::process());

// Reads profiles from TOML text; errors describe the offending key, never its value.
util::Result<Profiles> parse_profiles(std::string_view text, const std::filesystem::path &path);

// The file text, in the fixed layout the tool writes.
util::Result<std::string> serialize_profiles(const Profiles &profiles);

// What `profile add` was given; absent options leave their fields as they are.
struct ProfileAddOptions {
    std::string name;
    std::optional<std::string> host{};
    std::optional<std::uint16_t> port{};
    std::optional<std::string> token{};
    bool tls = false;
    std::optional<std::vector<std::string>> nodes{};
};

// The `profile` subcommands on the file at `path`; printed lines go to `out`.
util::Result<void> profile_add(const std::filesystem::path &path, const ProfileAddOptions &options,
                           std::ostream &out);
util::Result<void> profile_list(const std::filesystem::path &path, std::ostream &out);
util::Result<void> profile_remove(const std::filesystem::path &path, const std::string &name,
                              std::ostream &out);
util::Result<void> profile_use(const std::filesystem::path &path, const std::string &name,
                           std::ostream &out);
util::Result<void> profile_show(const std::filesystem::path &path,
                            const std::optional<std::string> &name, std::ostream &out);

} // namespace zuvo::client
