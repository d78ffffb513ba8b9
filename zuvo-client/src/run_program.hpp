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
    std::string err;      // standard error when captured, at most `max_output` bytes
};

// How a program's standard streams are connected.
enum class Streams {
    capture_out,  // standard input and error on /dev/null, standard output captured
    capture_both, // standard input on /dev/null, standard output and error captured
    inherit,      // the caller's own three streams passed through; nothing captured
};

struct RunOptions {
    std::chrono::milliseconds limit{5000};
    Streams streams = Streams::capture_out;
    std::size_t max_output = 64 * 1024;
    // Context of the error when the program cannot be started; "running {program}" when empty.
    std::string start_context;
};

// Runs `program` (a path) with `args` after the program name and waits at most `options.limit`;
// a program still running then is killed and the run fails. Fails also when it cannot be started.
util::Result<ProgramOutput> run_program(const std::filesystem::path& program,
                                        const std::vector<std::string>& args,
                                        const RunOptions& options);

// The capture_out form of `run_program`.
util::Result<ProgramOutput> run_with_limit(const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit,
                                           std::size_t max_output = 64 * 1024);

// Starts `program` with no arguments in a session of its own, its standard streams on /dev/null,
// and neither waits for it nor keeps track of it. Fails with the system error of the start.
util::Result<void> spawn_detached(const std::filesystem::path& program);

// The first executable file called `name` in the absolute folders of `path_value` (a PATH
// text); relative and empty entries are skipped.
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::string_view path_value);

} // namespace zuvo::client
