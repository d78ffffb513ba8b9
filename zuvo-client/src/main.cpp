// Entry point of `zuvo`: read the command line, then carry out the command.
#include "cli.hpp"
#include "dispatch.hpp"

#include <zuvo/util/env_compat.hpp>

#include <iostream>

int main(int argc, char **argv) {
    // Every setting is visible under both prefixes before anything reads one.
    zuvo::util::env_compat::prepare_process_env();
    zuvo::client::Cli cli = zuvo::client::Cli::parse(argc, argv);
    return zuvo::client::dispatch(cli, std::cout, std::cerr);
}
