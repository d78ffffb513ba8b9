// Entry point of `zuvo`: prepare the environment and logging, read the command line, then
// carry out the command.
#include "dispatch.hpp"
#include "grammar/cli.hpp"
#include "log_sink.hpp"

#include <zuvo/util/env_compat.hpp>

#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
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

} // namespace

int main(int argc, char** argv) {
    // Every setting is visible under both prefixes before anything reads one.
    zuvo::util::env_compat::prepare_process_env();
    install_logging();
    zuvo::client::Cli cli = zuvo::client::Cli::parse(argc, argv);
    zuvo::client::hide_secret_arguments(argc, argv);
    const int status = zuvo::client::dispatch(cli, std::cout, std::cerr);
    // A version check still downloading on the blocking pool must not hold the exit up.
    std::cout.flush();
    std::cerr.flush();
    spdlog::shutdown();
    std::_Exit(status);
}
