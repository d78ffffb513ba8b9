// Incremental SHA-256 over OpenSSL EVP.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zuvo::util {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256 &&) noexcept;
    Sha256 &operator=(Sha256 &&) noexcept;

    void update(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal characters; call once.
    std::string finish_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal, two characters per byte, high nibble first.
std::string to_hex(std::string_view bytes);

} // namespace zuvo::util
