// Release signatures: only the pinned key's signature over exactly these bytes passes.
#include <zuvo/util/release_key.hpp>

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace release_key_test {

using zuvo::util::verify_release_signature;

TEST(ReleaseKey, OnlyThePinnedKeysSignatureOverTheseBytesPasses) {
    const zuvo::test::TestReleaseKey key, other;
    // The space after \x02 matters: a hex escape swallows every hex digit that follows, and the
    // "b" of "bytes" is one.
    const std::string data = "the release \x01\x02 bytes";
    const std::string good = key.sign(data);
    // Each failing row changes one input of the good one. The short signature is cut at 44
    // characters, a multiple of four, so it is still base64 and only its length is wrong: 33 bytes
    // at most, where Ed25519 needs 64.
    const struct {
        const char *label;
        std::string data, signature, key, error; // error empty: passes
    } cases[] = {
        {"signed", data, good, key.public_key(), ""},
        {"other bytes", data + "x", good, key.public_key(),
         "the release signature does not match the artifact"},
        {"another key's signature", data, other.sign(data), key.public_key(),
         "the release signature does not match the artifact"},
        {"not base64", data, "!!", key.public_key(),
         "the release signature is not a base64 Ed25519 signature"},
        {"too short", data, good.substr(0, 44), key.public_key(),
         "the release signature is not a base64 Ed25519 signature"},
        {"a key that is none", data, good, "AAAA",
         "the pinned release key is not a base64 Ed25519 public key"},
    };
    for (const auto &c : cases) {
        const auto r = verify_release_signature(c.data, c.signature, c.key);
        // A pass maps to the empty text, so one comparison serves both outcomes.
        EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.label;
    }
}

TEST(ReleaseKey, NoKeyByDefaultAndTheTestSeamReplacesIt) {
    // Must come before the override, which is shared by the whole process.
    EXPECT_EQ(zuvo::util::release_public_key(), std::nullopt) << "this build pins a key";
    zuvo::util::set_release_public_key_for_tests("k");
    EXPECT_EQ(zuvo::util::release_public_key(), "k");
    // Puts the unset state back, so tests that run later in this process do not inherit the key
    // "k".
    zuvo::util::set_release_public_key_for_tests(std::nullopt);
    EXPECT_EQ(zuvo::util::release_public_key(), std::nullopt);
}

} // namespace release_key_test
