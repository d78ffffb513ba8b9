// Entry point of `zuvo`: read the command line, then carry out the command.
#include "cli.hpp"
#include "dispatch.hpp"

#include <iostream>

int main(int argc, char **argv) {
    // The mirroring of the KEPMAR_/ZUVO_ environment prefixes belongs here, before parsing,
    // once the utility library provides it.
    zuvo::client::Cli cli = zuvo::client::Cli::parse(argc, argv);
    return zuvo::client::dispatch(cli, std::cout, std::cerr);
}
