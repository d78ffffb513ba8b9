// Where the tool's per-user configuration files live, and how they are read and written.
#pragma once

#include <zuvo/util/error.hpp>

#include <toml++/toml.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zuvo::client {

// The process environment and account, injectable so that tests never reach the real home.
struct Environment {
    // Value of an environment variable, none when unset.
    std::function<std::optional<std::string>(const std::string &)> var;
    // Home directory of the process's account in the password database, none when unknown.
    std::function<std::optional<std::string>()> account_home;

    static Environment process();
};

// The tool's configuration directory: "zuvo" inside XDG_CONFIG_HOME when that is an absolute
// path, else inside ~/.config. Fails with "could not determine config directory" without a home.
util::Result<std::filesystem::path> user_config_dir(const Environment &env);

// The whole file as UTF-8 text; failures carry the context "reading {path}".
util::Result<std::string> read_text_file(const std::filesystem::path &path);

// Parses TOML text read from `path`; failures carry the context "parsing {path}". The parser's
// message is kept without the snippets of the text it quotes, since the text may hold secrets.
util::Result<toml::table> parse_toml(std::string_view text, const std::filesystem::path &path);

// Replaces `path` whole with `text`, mode 0600: a temporary file in the same folder is written,
// synced and renamed over the target. Missing folders are created with mode 0700 (context
// "creating {folder}"); any other failure carries the context "writing {path}". A path that is
// a symbolic link is written at the file it points to, in that file's folder.
util::Result<void> write_private_file(const std::filesystem::path &path, std::string_view text);

// A TOML basic string: the text in double quotes with backslash, double quote and every control
// character escaped, so that a TOML reader gets the text back.
std::string toml_basic_string(std::string_view text);
// An exclusive advisory lock on "{path}.lock" beside `path`, held while the value lives, so
// that read-modify-write runs of several processes do not lose each other's changes.
class FileLock {
public:
    static util::Result<FileLock> acquire(const std::filesystem::path &path);
    FileLock(FileLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock &operator=(FileLock &&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Name of a TOML value's type, for error texts that must not quote the value itself.
std::string_view toml_type_name(const toml::node &node);

} // namespace zuvo::client
