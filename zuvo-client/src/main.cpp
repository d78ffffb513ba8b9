// Entry point of `zuvo`: prepare the environment and logging, read the command line, then
// carry out the command.
#include "dispatch.hpp"
#include "grammar/cli.hpp"
#include "log_sink.hpp"

#include <zuvo/util/env_compat.hpp>

#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <iostream>

namespace {

// Log records go to standard error, so that standard output carries only what the command
// prints. The filter comes from SPDLOG_LEVEL (for example "debug" or "off"); info otherwise.
void install_logging() {
    auto logger = std::make_shared<spdlog::logger>(
        "zuvo", std::make_shared<zuvo::client::EscapingSink>(stderr));
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::info);
    spdlog::cfg::load_env_levels();
}

// Overwrites the value of --token in the process's own argument memory, so that the process
// list (/proc/PID/cmdline, ps) no longer shows it; the parsed copy is kept.
void hide_token_argument(int argc, char** argv, const std::optional<std::string>& token) {
    if (!token || token->empty())
        return;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            return;
        char* value = nullptr;
        if (arg == "--token" && i + 1 < argc)
            value = argv[i + 1];
        else if (arg.substr(0, 8) == "--token=")
            value = argv[i] + 8;
        if (value && *token == value)
            std::memset(value, 'x', std::strlen(value));
    }
}

} // namespace

int main(int argc, char** argv) {
    // Every setting is visible under both prefixes before anything reads one.
    zuvo::util::env_compat::prepare_process_env();
    install_logging();
    zuvo::client::Cli cli = zuvo::client::Cli::parse(argc, argv);
    hide_token_argument(argc, argv, cli.token);
    const int status = zuvo::client::dispatch(cli, std::cout, std::cerr);
    // A version check still downloading on the blocking pool must not hold the exit up.
    std::cout.flush();
    std::cerr.flush();
    spdlog::shutdown();
    std::_Exit(status);
}
