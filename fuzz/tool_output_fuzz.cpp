// Fuzzes the readers of what `tailscale status --json`, `docker ps -q` and `docker inspect`
// print: any bytes are read without a crash or undefined behaviour, every container id is a
// non-empty line, and every Docker endpoint is a non-empty host, ":" and a port number.
#include "discovery/tool_output.hpp"

#include <boost/json/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace discovery = zuvo::app::discovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& id : discovery::docker_container_ids(text))
        if (id.empty() || id.find('\n') != std::string_view::npos)
            std::abort();
    if (auto containers = discovery::docker_containers(text))
        for (const auto& c : *containers)
            for (const auto& e : c.endpoints) {
                const auto colon = e.rfind(':');
                if (colon == 0 || colon == std::string::npos || colon + 1 == e.size() ||
                    e.find_first_not_of("0123456789", colon + 1) != std::string::npos)
                    std::abort();
            }
    boost::system::error_code ec;
    const auto status = boost::json::parse(text, ec);
    if (!ec)
        (void)discovery::read_tailnet_hosts(status);

    return 0;
}
