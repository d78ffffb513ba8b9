// Looking up a program to start. Only absolute folders of a search path count: an empty or
// relative entry names the working folder (or one below it), where anyone may have put a
// program of that name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::util {

// The first executable regular file `name` in the absolute folders of `search_path` (a
// colon-separated list). A name holding a slash is taken as it is when it is absolute, and
// refused otherwise.
std::optional<std::filesystem::path> find_program_in(std::string_view name,
                                                     std::string_view search_path);

// The same over a list of folders (relative folders are skipped here too).
std::optional<std::filesystem::path>
find_program_in(std::string_view name, const std::vector<std::filesystem::path> &dirs);

// The absolute folders of `search_path`, in order, joined again with colons.
std::string absolute_entries(std::string_view search_path);

} // namespace zuvo::util
