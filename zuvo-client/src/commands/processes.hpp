// Finding Claude Code agent processes through /proc, for `ps` and the numbered pick of `adopt`.
#pragma once

#include <zuvo/util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::client {

// One running agent process.
struct ClaudeProcess {
    std::uint32_t pid = 0;
    std::optional<std::string> working_dir{}; // absent when the cwd link cannot be read
    std::optional<std::string> cmdline{};     // arguments joined with single spaces

    friend bool operator==(const ClaudeProcess &, const ClaudeProcess &) = default;
};

inline const std::filesystem::path default_proc_root = "/proc";

namespace processes {

// Every process whose program name (the base name of its first argument) is `claude` or
// `claude_code`, in directory-listing order. Fails only when `proc_root` cannot be listed.
util::Result<std::vector<ClaudeProcess>>
find_claude_processes(const std::filesystem::path &proc_root = default_proc_root);

} // namespace processes

// Shortens a working directory for the tables: up to 28 bytes unchanged, else "..." and the
// last 25 bytes (fewer when that cut would split a character).
std::string truncate_path(std::string_view path);

// `zuvo ps`: the table of agent processes, or a line saying there are none.
util::Result<void> run_ps(std::ostream &out,
                      const std::filesystem::path &proc_root = default_proc_root);

// Lists the agent processes numbered from 1, asks for a number on `out` and reads one line
// from `in`; returns the chosen pid.
util::Result<std::uint32_t>
pick_claude_process_interactively(std::istream &in, std::ostream &out,
                                  const std::filesystem::path &proc_root = default_proc_root);

} // namespace zuvo::client
