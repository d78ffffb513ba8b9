/*
 * Checks the key type, the address parser and endpoint binding through their public results. The
 * key tests sign and verify with fresh keys and then compare against a published vector. The
 * address test runs a table through endpoint_addr and compares either the parsed fields or the
 * full error chain. The last test binds endpoints through relay transports and looks at which
 * layer reports a failure. Nothing here connects two endpoints.
 */
#include <zuvo/tunnel/endpoint.hpp>

#include <gtest/gtest.h>

namespace zuvo::tunnel {
namespace endpoint_test {

TEST(EndpointKeys, SignaturesCheckOnlyAgainstTheSigningKey) {
    const auto a = generate_secret();
    // A second key, so that a valid signature can also be tried against the wrong signer.
    const auto b = generate_secret();
    EXPECT_NE(a.public_key(), b.public_key()); // a fresh key each time
    const auto sig = a.sign("nonce");
    EXPECT_TRUE(a.public_key().verify("nonce", sig));
    EXPECT_FALSE(a.public_key().verify("nonce!", sig));
    EXPECT_FALSE(b.public_key().verify("nonce", sig));
    auto tampered = sig;
    // Flips a single bit, the smallest possible damage to a signature.
    tampered[10] ^= 1;
    EXPECT_FALSE(a.public_key().verify("nonce", tampered));
    // The text form reads back as the same id, in either case.
    const std::string text = a.public_key().to_string();
    // Two hexadecimal digits for each of the 32 key bytes.
    EXPECT_EQ(text.size(), 64u);
    std::string upper = text;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto parsed = PublicKey::parse(upper);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, a.public_key());
}

// RFC 8032 test vector 1: the key derivation and signature are the standard Ed25519.
TEST(EndpointKeys, MatchTheStandardVector) {
    std::array<unsigned char, 32> seed{};
    const std::string seed_hex =
        "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
    // Takes two digits per byte: for i = 0 the substring is "9d", which gives 157, and for i = 31
    // it starts at offset 62.
    for (int i = 0; i < 32; ++i)
        seed[i] = static_cast<unsigned char>(std::stoi(seed_hex.substr(2 * i, 2), nullptr, 16));
    SecretKey key(seed);
    EXPECT_EQ(key.public_key().to_string(),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // The vector signs the empty message. Only the first and last of the 64 signature bytes are
    // compared here; the public key above is compared in full.
    const auto sig = key.sign("");
    EXPECT_EQ(sig[0], 0xe5);
    EXPECT_EQ(sig[63], 0x0b);
}

TEST(EndpointAddr, ParsesIdsAndRelayUrls) {
    const std::string id = generate_secret().public_key().to_string();
    struct Case {
        std::string node_id;
        std::optional<std::string> relay;
        std::optional<std::string> relay_host; // expected on success
        std::uint16_t port = 0;
        // Left empty when the parse should succeed; the loop below picks its branch by this.
        std::vector<std::string> error; // chain, outermost first
    };
    // The ports cover both edges: 65535 is accepted, 0 and 65536 are refused, and a missing port
    // gives 443. A colon with no digits is an error, not the default. The IPv6 host is expected
    // without its brackets, and blanks around an id are trimmed while a blank inside it is an
    // invalid digit.
    const std::vector<Case> cases = {
        {" \t" + id + "\n ", std::nullopt, std::nullopt, 0, {}},
        {id, "https://relay.example.com:8443", "relay.example.com", 8443, {}},
        {id, "https://relay.example.com/", "relay.example.com", 443, {}},
        {id, "HTTPS://[::1]:8443", "::1", 8443, {}},
        {id, "https://127.0.0.1:65535", "127.0.0.1", 65535, {}},
        {"abc", std::nullopt, std::nullopt, 0,
         {"invalid tunnel endpoint id: expected 64 hexadecimal digits, got 3 characters"}},
        {id.substr(0, 63) + "g", std::nullopt, std::nullopt, 0,
         {"invalid tunnel endpoint id: invalid hexadecimal digit at position 63"}},
        {id.substr(0, 62) + " 0", std::nullopt, std::nullopt, 0,
         {"invalid tunnel endpoint id: invalid hexadecimal digit at position 62"}},
        {id, "http://relay.example.com:8443", std::nullopt, 0,
         {"invalid tunnel relay URL", "relay URL must use https, not http"}},
        {id, "relay.example.com:8443", std::nullopt, 0,
         {"invalid tunnel relay URL", "relative URL without a base"}},
        {id, "https://relay.example.com:0", std::nullopt, 0,
         {"invalid tunnel relay URL", "invalid port number"}},
        {id, "https://relay.example.com:65536", std::nullopt, 0,
         {"invalid tunnel relay URL", "invalid port number"}},
        {id, "https://relay.example.com:", std::nullopt, 0,
         {"invalid tunnel relay URL", "invalid port number"}},
        {id, "https://:8443", std::nullopt, 0, {"invalid tunnel relay URL", "empty host"}},
        {id, "https://user:pw@relay.example.com", std::nullopt, 0,
         {"invalid tunnel relay URL", "relay URL must not carry credentials"}},
        {id, "https://relay.example.com/x", std::nullopt, 0,
         {"invalid tunnel relay URL", "relay URL must not have a path, query or fragment"}},
        {id, "https://re lay", std::nullopt, 0,
         {"invalid tunnel relay URL", "invalid domain character"}},
        {id, "https://[::1", std::nullopt, 0, {"invalid tunnel relay URL", "invalid IPv6 address"}},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since all rows share the same assertions.
        SCOPED_TRACE(c.node_id + " " + c.relay.value_or("-"));
        auto r = endpoint_addr(c.node_id, c.relay);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            // Compares the whole chain, so an extra or missing layer of context fails too.
            EXPECT_EQ(r.error().chain(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().joined();
        EXPECT_EQ(r->id.to_string(), id);
        EXPECT_EQ(r->relay.has_value(), c.relay_host.has_value());
        if (c.relay_host) {
            EXPECT_EQ(r->relay->host, *c.relay_host);
            EXPECT_EQ(r->relay->port, c.port);
            // The text must be kept exactly as given, so the row with "HTTPS" in capitals expects
            // capitals back.
            EXPECT_EQ(r->relay->text, *c.relay);
        }
    }
}

// A bad relay URL is expected without the "failed to bind" layer, whereas a transport problem
// comes wrapped in it.
TEST(BindEndpoint, ReportsRelayAndTransportErrors) {
    auto transport = relay_transport({});
    auto bad_url = bind_endpoint(*transport, generate_secret(), "ftp://x", false);
    ASSERT_FALSE(bad_url);
    EXPECT_EQ(bad_url.error().chain(),
              (std::vector<std::string>{"invalid tunnel relay URL",
                                        "relay URL must use https, not ftp"}));

    RelayTransportOptions broken;
    // The bad certificate text is expected to surface when binding, as an error value, not when
    // the transport is made.
    broken.trust_pem = "not a certificate";
    auto failed = bind_endpoint(*relay_transport(broken), generate_secret(), std::nullopt, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain().front(), "failed to bind peer endpoint");
    EXPECT_EQ(failed.error().chain().at(1), "cannot load the trusted certificates");

    // The endpoint's id is the public half of the key it was bound with.
    const auto key = generate_secret();
    // Uses the same transport as the rejected URL above, so that failure must not have spoiled it.
    auto ok = bind_endpoint(*transport, key, "https://relay.example.com:8443", true);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)->id(), key.public_key());
    EXPECT_EQ((*ok)->relay()->port, 8443);
}

} // namespace
} // namespace zuvo::tunnel
