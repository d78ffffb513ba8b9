// Runs `zuvo update --from <argv[1]> [--confirm-unsigned <argv[2]>]` as the tool would: resolve
// the target from this machine's settings, then update the running program.
#include "update/target.hpp"
#include "update/update.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <iostream>

int main(int argc, char **argv) {
    namespace update = zuvo::client::update;
    // As in the tool, log records go to standard error; standard output is the command's.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("probe"));
    std::optional<std::string> from;
    if (argc > 1)
        from = argv[1];
    auto target = update::resolve_update_target(from, std::nullopt, std::nullopt);
    if (!target) {
        std::cerr << target.error().report();
        return 1;
    }
    update::UnsignedConsent consent{&std::cin, ::isatty(STDIN_FILENO) == 1, std::nullopt};
    if (argc > 2)
        consent.confirmed_sha256 = argv[2];
    boost::asio::io_context io;
    zuvo::util::Result<void> result;
    boost::asio::co_spawn(
        io, update::run_self_update_from_url(target->manifest_url, target->token, std::cout,
                                         consent),
        [&](std::exception_ptr e, zuvo::util::Result<void> r) {
            result = e ? zuvo::util::Result<void>(zuvo::util::Error::msg("exception")) : r;
        });
    io.run();
    if (!result) {
        std::cerr << result.error().report();
        return 1;
    }
    return 0;
}
