// Endpoint keys (Ed25519 through OpenSSL EVP), endpoint ids, relay URLs and binding.
#include <zuvo/tunnel/endpoint.hpp>

#include <fmt/format.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#ifndef ZUVO_DEFAULT_RELAY_URL
// Applies only when the build has not defined the macro itself; default_relay_url below reads
// whichever value is in force.
#define ZUVO_DEFAULT_RELAY_URL ""
#endif

namespace zuvo::tunnel {

namespace {

// These deleters let the unique_ptr aliases below free the OpenSSL objects on every way out of a
// function, including the early returns and throws.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Builds a new OpenSSL key from the raw seed on each call, for public_key and sign alike. It
// throws rather than hand back null, so the callers use the result unchecked.
Pkey private_pkey(const std::array<unsigned char, 32>& seed) {
    Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!k)
        throw std::runtime_error("cannot make an Ed25519 key");
    return k;
}

// The value 0 to 15 of one digit in either case, so 'b' and 'B' both give 11. The -1 for other
// characters is what PublicKey::parse tests for.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view trim(std::string_view s) {
    // The cast matters: std::isspace is undefined for a negative char, which bytes above 127 are
    // where char is signed.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Keys

boost::system::result<PublicKey, std::string> PublicKey::parse(std::string_view text) {
    // This has to come first: the loop reads up to index 2 * 31 + 1 = 63 without further bounds
    // checks.
    if (text.size() != 64)
        return fmt::format("expected 64 hexadecimal digits, got {} characters", text.size());
    std::array<unsigned char, 32> b{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return fmt::format("invalid hexadecimal digit at position {}",
                               hi < 0 ? 2 * i : 2 * i + 1);
        // The first digit is the high half: "a7" gives hi = 10 and lo = 7, so 160 + 7 = 167.
        // to_string reverses this and writes lower case, so an id given in capitals comes back in
        // small letters.
        b[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    // Built only to learn whether OpenSSL takes the bytes, then freed on return. The PublicKey
    // keeps the raw bytes, and verify makes its own key object from them.
    Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, b.data(), b.size()));
    if (!k)
        return std::string("not an Ed25519 public key");
    return PublicKey(b);
}

std::string PublicKey::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(64);
    for (unsigned char c : bytes_) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// False covers a signature that does not match as well as a failed OpenSSL setup; the caller
// cannot tell them apart.
bool PublicKey::verify(std::string_view message, const Signature& sig) const {
    Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_.data(), bytes_.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL accepts it only
    // through the one-shot verify and sign calls, not through piecewise updates.
    if (!k || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1)
        return false;
    // Compare with 1 exactly: OpenSSL can return a negative value for errors, which a plain truth
    // test would take as a match.
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

SecretKey::SecretKey(const std::array<unsigned char, 32>& seed) : seed_(seed) {}

SecretKey::~SecretKey() {
    // A plain memset just before the object dies could be dropped by the optimizer;
    // OPENSSL_cleanse is not.
    OPENSSL_cleanse(seed_.data(), seed_.size());
}

PublicKey SecretKey::public_key() const {
    auto k = private_pkey(seed_);
    std::array<unsigned char, 32> pub{};
    // Goes in as the room in the buffer and comes back as the bytes written, hence the second
    // comparison after the call.
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(k.get(), pub.data(), &len) != 1 || len != pub.size())
        throw std::runtime_error("cannot derive an Ed25519 public key");
    return PublicKey::from_bytes(pub);
}

Signature SecretKey::sign(std::string_view message) const {
    auto k = private_pkey(seed_);
    MdCtx ctx(EVP_MD_CTX_new());
    Signature sig{};
    std::size_t len = sig.size();
    // The order counts: the null context is caught before it is used, and len means something only
    // after signing succeeded.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        len != sig.size())
        throw std::runtime_error("Ed25519 signing failed");
    return sig;
}

SecretKey generate_secret() {
    std::array<unsigned char, 32> seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
        throw std::runtime_error("the random generator failed");
    SecretKey key(seed);
    // The key holds its own copy, which its destructor wipes; this local array has to be wiped
    // separately.
    OPENSSL_cleanse(seed.data(), seed.size());
    return key;
}

// ---------------------------------------------------------------------------------------------
// Addresses

boost::system::result<RelayUrl, std::string> RelayUrl::parse(std::string_view text) {
    auto fail = [](std::string why) {
        return boost::system::result<RelayUrl, std::string>(boost::system::in_place_error,
                                                            std::move(why));
    };
    const std::string_view scheme_end = "://";
    const auto sep = text.find(scheme_end);
    if (sep == std::string_view::npos)
        return fail("relative URL without a base");
    std::string scheme(text.substr(0, sep));
    // Lowering the case lets "HTTPS" pass the comparison below; url.text still keeps the caller's
    // spelling.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "https")
        return fail(fmt::format("relay URL must use https, not {}", scheme));
    std::string_view rest = text.substr(sep + scheme_end.size());
    const auto path_at = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_at);
    // A lone trailing slash is the one thing allowed after the authority: "host/" passes, while
    // "host/a", "host?" and "host/#" fail.
    if (path_at != std::string_view::npos && rest.substr(path_at) != "/")
        return fail("relay URL must not have a path, query or fragment");
    // Tested before the host and port are split, so "u:p@h" gets this message and not one about a
    // bad port.
    if (authority.find('@') != std::string_view::npos)
        return fail("relay URL must not carry credentials");

    RelayUrl url;
    url.text = std::string(text);
    std::string_view port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return fail("invalid IPv6 address");
        // The host is stored without its brackets: in "[::1]:443" close is 4, the host becomes
        // "::1" and the port text "443".
        url.host = std::string(authority.substr(1, close - 1));
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return fail("invalid IPv6 address");
            port_text = after.substr(1);
            has_port = true;
        }
        if (url.host.empty() ||
            url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return fail("invalid IPv6 address");
    } else {
        // Splits at the first colon, so in "a:1:2" the port text is "1:2" and the number check
        // below refuses it. With no colon, the whole authority is the host.
        const auto colon = authority.find(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            has_port = true;
        }
        if (url.host.empty())
            return fail("empty host");
        for (char c : url.host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
                return fail("invalid domain character");
    }
    // The flag is separate from the text because "host:" has a colon but no digits and must fail,
    // whereas "host" leaves url.port at its default.
    if (has_port) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The end check refuses trailing characters such as "80x", and ec catches numbers too big
        // for unsigned. The range is tested on the wide value, since 65536 would turn into 0 in
        // the 16-bit cast below.
        if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() ||
            value == 0 || value > 65535)
            return fail("invalid port number");
        url.port = static_cast<std::uint16_t>(value);
    }
    return url;
}

std::optional<std::string_view> default_relay_url() {
    static constexpr std::string_view configured = ZUVO_DEFAULT_RELAY_URL;
    if (configured.empty())
        return std::nullopt;
    // The view points at a string literal, so it stays valid for the whole run.
    return configured;
}

util::Result<EndpointAddr> endpoint_addr(std::string_view node_id,
                                         std::optional<std::string_view> relay_url) {
    // Surrounding whitespace is dropped from the id only; the relay URL is parsed exactly as
    // given.
    auto id = PublicKey::parse(trim(node_id));
    if (!id)
        return util::Error::msg("invalid tunnel endpoint id: " + id.error());
    EndpointAddr addr{*id, std::nullopt};
    if (relay_url) {
        auto url = RelayUrl::parse(*relay_url);
        if (!url)
            return util::Error::msg(url.error()).context("invalid tunnel relay URL");
        addr.relay = std::move(*url);
    }
    return addr;
}

util::Result<std::shared_ptr<PeerEndpoint>> bind_endpoint(PeerTransport& transport, SecretKey key,
                                                          std::optional<std::string_view> relay_url,
                                                          bool accept) {
    // The relay is parsed before the transport is touched, so a bad URL returns with nothing
    // bound.
    std::optional<RelayUrl> relay;
    if (relay_url) {
        auto url = RelayUrl::parse(*relay_url);
        if (!url)
            return util::Error::msg(url.error()).context("invalid tunnel relay URL");
        relay = std::move(*url);
    }
    std::vector<std::string> alpns;
    // An endpoint that does not accept passes an empty protocol list to the transport.
    if (accept)
        alpns = {std::string(tunnel_alpn), std::string(peer_alpn)};
    auto bound = transport.bind(std::move(key), std::move(relay), std::move(alpns));
    if (!bound)
        return bound.error().context("failed to bind peer endpoint");
    return std::move(*bound);
}

} // namespace zuvo::tunnel
