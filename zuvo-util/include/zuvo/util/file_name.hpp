// Names for files put beside others without replacing any: numbered forms of a name, and a
// rename that takes the first free one.
#pragma once

#include <zuvo/util/error.hpp>

#include <filesystem>
#include <string>
#include <utility>

#include <sys/types.h>

namespace zuvo::util {

// "name (n).ext": the number goes before a known compound ending ("x (1).tar.gz"), else before
// the last extension ("my.report (1).pdf"); a name without one, or whose only dot leads it
// (".env"), gets it at the end (".env (1)"). Endings are matched without ASCII case.
std::string numbered_name(const std::string &name, int n);

// Renames `from` inside the open folder `dir` to `name` without replacing anything: when the
// name is taken, to the first free "name (1).ext", "name (2).ext", … The name given, or the
// system error of the rename (EEXIST after 10000 taken names).
Result<std::string> rename_unique(int dir, const std::string &from, const std::string &name);

// Creates the file `name` in `dir` afresh (a file or link already there is never opened), else
// the first free numbered form of it, write-only with `mode`. The open descriptor and the path.
Result<std::pair<int, std::filesystem::path>> create_unique(const std::filesystem::path &dir,
                                                            const std::string &name, mode_t mode);

} // namespace zuvo::util
