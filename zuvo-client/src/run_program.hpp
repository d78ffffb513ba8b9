// Running another program with an argument vector and a time limit, capturing its output.
#pragma once

#include <zuvo/util/error.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::client {

struct ProgramOutput {
    int exit_status = -1; // -1 when it ended by a signal
    std::string out;      // standard output, at most `max_output` bytes
};

// Runs `program` (a path) with `args` after the program name, standard input and error on
// /dev/null, and waits at most `limit`; a program still running then is killed and the run
// fails. Fails also when it cannot be started.
util::Result<ProgramOutput> run_with_limit(const std::filesystem::path &program,
                                           const std::vector<std::string> &args,
                                           std::chrono::milliseconds limit,
                                           std::size_t max_output = 64 * 1024);

// The first executable file called `name` in the folders of `path_value` (a PATH text).
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::string_view path_value);

} // namespace zuvo::client
