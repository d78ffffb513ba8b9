/*
 * Supplies the public key for releases and checks Ed25519 signatures against a key given by the
 * caller. The key comes from a build-time definition unless an override has been set, and a mutex
 * guards that override. Verification does not fetch the key itself, so a caller passes on what
 * release_public_key returned.
 */
#include <zuvo/util/release_key.hpp>

#include <zuvo/protocol/base64_bytes.hpp>

#include <openssl/evp.h>

#include <memory>
#include <mutex>

#ifndef ZUVO_UPDATE_PUBLIC_KEY
#define ZUVO_UPDATE_PUBLIC_KEY ""
#endif

namespace zuvo::util {

namespace {

std::mutex key_mutex;
// The outer optional tells whether an override is set, the inner one whether it holds a key.
std::optional<std::optional<std::string>> &key_override() {
    static std::optional<std::optional<std::string>> key;
    return key;
}

} // namespace

std::optional<std::string> release_public_key() {
    {
        std::lock_guard lock(key_mutex);
        if (key_override())
            return *key_override();
    }
    constexpr std::string_view pinned = ZUVO_UPDATE_PUBLIC_KEY;
    if (pinned.empty())
        return std::nullopt;
    return std::string(pinned);
}

void set_release_public_key_for_tests(std::optional<std::string> key_b64) {
    std::lock_guard lock(key_mutex);
    // Passing nullopt still sets the override, which then reports that there is no key; it does
    // not bring back the built-in one.
    key_override() = std::move(key_b64);
}

Result<void> verify_release_signature(std::string_view data, std::string_view signature_b64,
                                      std::string_view key_b64) {
    auto key = protocol::base64::decode(key_b64);
    // Ed25519 has raw keys of 32 bytes and signatures of 64, so other lengths are rejected before
    // OpenSSL sees them.
    if (!key || key->size() != 32)
        return Error::msg("the pinned release key is not a base64 Ed25519 public key");
    auto sig = protocol::base64::decode(signature_b64);
    if (!sig || sig->size() != 64)
        return Error::msg("the release signature is not a base64 Ed25519 signature");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Both pointers are tested together before use, and their deleters free them on each return
    // path. The digest argument stays null because Ed25519 does its own hashing.
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return Error::msg("the release signature could not be checked");
    // Ed25519 is verified in a single call, so the whole artifact must be in memory.
    const int ok =
        EVP_DigestVerify(ctx.get(), sig->data(), sig->size(),
                         reinterpret_cast<const unsigned char *>(data.data()), data.size());
    // Compared with 1 because OpenSSL can return a negative value on error, which would pass a
    // plain truth test.
    if (ok != 1)
        return Error::msg("the release signature does not match the artifact");
    return {};
}

} // namespace zuvo::util
