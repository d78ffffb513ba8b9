// End-to-end encryption of a peer stream, so the relay in the middle copies only ciphertext.
//
// Key agreement: each side makes a fresh X25519 key share for the connection; the listener
// signs the transcript (both shares and the dialer's nonce) with its Ed25519 endpoint key, so
// the dialer knows the share it agrees with belongs to the endpoint it dialed. HKDF-SHA256 over
// the X25519 secret, salted with the transcript, gives one AES-256-GCM key per direction.
//
// Records, each direction on its own:
//
//   type (1 byte: 0 data, 1 end) | length of the plaintext (2 bytes, big-endian, ≤ 16384)
//   | ciphertext | 16-byte tag
//
// The nonce is the record's number in its direction (8 bytes big-endian after 4 zero bytes);
// the 3 header bytes are authenticated with the record. An end record closes the direction; a
// stream that ends without one was cut short and is an error, as is any record that fails
// authentication. After an error the receiving half yields nothing more.
#pragma once

#include <zuvo/tunnel/endpoint.hpp>
#include <zuvo/tunnel/records.hpp>

#include <zuvo/util/error.hpp>

#include <array>
#include <memory>
#include <string_view>

namespace zuvo::tunnel::secure {

using Share = std::array<unsigned char, 32>;

// The keys of one connection's two directions; wiped when destroyed.
struct SessionKeys {
    Key dialer_to_listener{};
    Key listener_to_dialer{};
    SessionKeys() = default;
    SessionKeys(const SessionKeys&) = default;
    SessionKeys& operator=(const SessionKeys&) = default;
    ~SessionKeys();
};

// A fresh X25519 key pair, used for one connection.
class KeyShare {
public:
    static util::Result<KeyShare> generate();
    KeyShare(KeyShare&&) noexcept;
    KeyShare& operator=(KeyShare&&) noexcept;
    ~KeyShare();

    const Share& share() const { return public_; }
    // The session keys from the other side's share, salted with the transcript both sides
    // saw. Fails on a share that gives no secret (a low-order point).
    util::Result<SessionKeys> agree(const Share& other, std::string_view transcript) const;

private:
    struct Pair; // the OpenSSL key
    KeyShare(std::unique_ptr<Pair> k, Share pub);
    std::unique_ptr<Pair> key_;
    Share public_{};
};

// The stream halves with encryption on top: `send_key` seals what this side sends,
// `recv_key` opens what it receives.
BiStream seal(BiStream inner, const Key& send_key, const Key& recv_key);

} // namespace zuvo::tunnel::secure
