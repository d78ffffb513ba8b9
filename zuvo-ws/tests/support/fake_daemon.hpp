// The fake daemon (testing/fake-daemon) as a child process of a test, and the test-only trust
// in a test CA.
#pragma once

#include <zuvo/ws/stream.hpp>

#include <filesystem>
#include <string>

namespace zuvo::ws {
// Test builds only: trust exactly the certificates of `pem`.
struct TestTrust {
    static TrustRoots only(std::string pem);
};
} // namespace zuvo::ws

namespace zuvo::test {

class FakeDaemon {
public:
    // Starts the daemon with `scenario` (JSON text) on 127.0.0.1; with `cert_dir`, serves wss
    // with its server.pem and server.key.
    FakeDaemon(const std::filesystem::path& dir, const std::string& scenario,
               const std::filesystem::path& cert_dir = {});
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits until the daemon exits (it does once every scripted connection ended) and returns
    // its exit status: 0 when every expectation was met.
    int finish();
    // The frames it received, one JSON line each (complete after `finish`).
    std::string log() const;
    // Its standard error (failed expectations).
    std::string errors() const;

private:
    std::filesystem::path dir_;
    int pid_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace zuvo::test
