// Token generation and SHA-256, both over OpenSSL.
#include <zuvo/util/sha256.hpp>
#include <zuvo/util/token.hpp>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace zuvo::util {

std::string to_hex(std::string_view bytes) {
    // Indexed by one nibble at a time, high half first, so byte 0xaf becomes "af" and the output
    // is exactly twice the input's length.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Reading the chars as unsigned keeps `b >> 4` within 0 to 15; a negative char would index
    // before the table.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

// 32 random bytes become a token of 64 lower-case hex digits.
std::string generate_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("secure random generator failed");
    return to_hex({reinterpret_cast<const char *>(bytes.data()), bytes.size()});
}

struct Sha256::Impl {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    // When this throws, impl_ is already built, so its destructor still frees the context.
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 initialisation failed");
}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256 &&) noexcept = default;
Sha256 &Sha256::operator=(Sha256 &&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

// Ends the digest: the context takes no more updates afterwards. The buffer fits OpenSSL's largest
// digest; len cuts it to the 32 bytes of SHA-256.
std::string Sha256::finish_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(impl_->ctx, md.data(), &len) != 1)
        throw std::runtime_error("SHA-256 finalisation failed");
    return to_hex({reinterpret_cast<const char *>(md.data()), len});
}

} // namespace zuvo::util
