// Files written whole: a temporary file in the target's folder is filled, synced and renamed
// over the target, so a reader sees the old file or the new one and a failure leaves no part.
#pragma once

#include <zuvo/util/error.hpp>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::client::install {

// Replaces `path` with `bytes`, mode `mode`. The folder must exist. An existing file's owner
// is kept where the process may set it. Fails with the system error alone.
util::Result<void> write_whole(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode);

// An account that is given what a write creates.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// A file below a trusted folder (a home directory): the folders between are opened without
// following symbolic links, created with mode 0700 when missing, and each must belong to root,
// to this process's account or to `allowed_owner`.
struct Beneath {
    std::filesystem::path base;    // may itself be reached through links; must exist
    std::vector<std::string> dirs; // folder names below `base`, outermost first
    std::string name;              // file name in the innermost folder
    // Besides root and this process's account, the one account whose folders are accepted;
    // none accepts the owner of `base`.
    std::optional<uid_t> allowed_owner;
    // When set, the folders below `base` and the file are given to this account.
    std::optional<Account> give_to;

    std::filesystem::path path() const;
};

// Writes `bytes` whole as `where.path()` with mode `mode`. Failures carry the system error or
// the reason a folder was refused (a link, another account's folder).
util::Result<void> write_beneath(const Beneath& where, std::string_view bytes, mode_t mode);

// Creates the folders of `where` as `write_beneath` does, without writing the file.
util::Result<void> make_dirs_beneath(const Beneath& where);

// Whether the file exists below `where.base` (looked up the same way as `write_beneath`).
bool exists_beneath(const Beneath& where);

} // namespace zuvo::client::install
