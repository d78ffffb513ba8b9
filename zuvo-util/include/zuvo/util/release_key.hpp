// Release signatures: the publisher's Ed25519 public key pinned in the build (a build setting,
// empty by default) and the check of an artifact's signature against it. Without a key every
// update is unsigned, and is installed only after the user confirmed it.
#pragma once

#include <zuvo/util/error.hpp>
#include <zuvo/util/test_seam.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zuvo::util {

// The pinned public key (base64 of its 32 bytes), or nothing when the build pins none.
std::optional<std::string> release_public_key();

// Replaces the pinned key for this process (nothing: no key); for tests, which make their own
// key pair.
ZUVO_TEST_SEAM void set_release_public_key_for_tests(std::optional<std::string> key_b64);

// Checks `signature_b64` (base64 of a 64-byte Ed25519 signature) over `data` with the public
// key `key_b64`; an error says what failed.
Result<void> verify_release_signature(std::string_view data, std::string_view signature_b64,
                                      std::string_view key_b64);

} // namespace zuvo::util
