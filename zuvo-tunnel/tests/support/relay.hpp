// The test relay (testing/relay/relay.js) as a child process of a test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zuvo::tunnel::test {

class Relay {
public:
    // Serves TLS on 127.0.0.1 with `cert_dir`/server.pem and server.key; `extra` are further
    // arguments of the relay script.
    explicit Relay(const std::filesystem::path& cert_dir, std::vector<std::string> extra = {});
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int pid_ = -1;
    int stdin_fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace zuvo::tunnel::test
