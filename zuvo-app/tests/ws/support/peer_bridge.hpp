// A node's end of the peer path for tests: an endpoint that listens at the test relay and
// carries every tunnel it accepts to a fake daemon over a WebSocket, message for message, the
// way a daemon's own tunnel end hands them to its client handling. It runs on a thread of its
// own, so tests drive the app's side as usual.
#pragma once

#include <zuvo/tunnel/endpoint.hpp>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace zuvo::app::testing {

class PeerBridge {
public:
    // Listens at `relay_url` (trusting `ca_pem`) and carries tunnels to ws://host:port.
    PeerBridge(const std::string& ca_pem, const std::string& relay_url, std::string daemon_host,
               std::uint16_t daemon_port);
    ~PeerBridge();
    PeerBridge(const PeerBridge&) = delete;
    PeerBridge& operator=(const PeerBridge&) = delete;

    // The node id to dial.
    std::string id() const;
    // Tunnels accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    boost::asio::io_context io_;
    std::shared_ptr<tunnel::PeerEndpoint> endpoint_;
    std::string host_;
    std::uint16_t port_;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace zuvo::app::testing
