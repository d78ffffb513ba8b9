// Sealing and opening the records of an encrypted tunnel stream: AES-256-GCM from OpenSSL.
#include <zuvo/tunnel/records.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zuvo::tunnel::secure {

namespace {

// Encrypts and decrypts a stream cut into records, each a header with type and length, the
// ciphertext and a tag. A Sealer works in one direction and numbers its records itself; the number
// is not sent, so records must be opened in the order they were sealed. RecordReader buffers raw
// bytes: the caller fills space(), reports the count with received(), and calls read() until it
// asks for more. A stream is complete only once its end record has been opened.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

IoError sealed_error(std::string text) {
    return IoError{IoErrorKind::invalid_data, std::move(text)};
}

} // namespace

struct Sealer::Context {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx;
};

Sealer::Sealer(const Key& key, bool encrypt)
    : ctx_(std::make_unique<Context>(Context{{EVP_CIPHER_CTX_new(), {}}})) {
    auto* c = ctx_->ctx.get();
    // Only the key is set here; each record later passes just its nonce, and the null arguments
    // keep cipher and key.
    const bool ok =
        c && (encrypt ? EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)
                      : EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)) == 1;
    if (!ok)
        throw std::runtime_error("cannot set up AES-256-GCM");
}

// Defaulted here because destroying the pointer to Context needs the complete type.
Sealer::Sealer(Sealer&&) noexcept = default;
Sealer& Sealer::operator=(Sealer&&) noexcept = default;
Sealer::~Sealer() = default;

// Appends one record to out, or returns false with out as it was. A number taken by next_iv stays
// used even if encryption then fails.
bool Sealer::seal(unsigned char type, std::string_view plain, std::string& out) {
    if (plain.size() > max_record_plaintext)
        return false;
    std::array<unsigned char, 12> iv{};
    if (!next_iv(iv))
        return false;
    // The length goes high byte first, so 300 becomes 01 2c.
    const unsigned char header[record_header_size] = {
        type, static_cast<unsigned char>(plain.size() >> 8),
        static_cast<unsigned char>(plain.size() & 0xff)};
    const auto start = out.size();
    out.resize(start + record_header_size + plain.size() + record_tag_size);
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
    std::memcpy(dst, header, record_header_size);
    int len = 0;
    auto* body = dst + record_header_size;
    auto* c = ctx_->ctx.get();
    // The null output makes the header authenticated but not encrypted, and this must come before
    // the text. GCM keeps the length, so the tag belongs right after plain.size() bytes.
    const bool ok =
        EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, iv.data()) == 1 &&
        EVP_EncryptUpdate(c, nullptr, &len, header, record_header_size) == 1 &&
        EVP_EncryptUpdate(c, body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(c, body + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, record_tag_size, body + plain.size()) == 1;
    if (!ok)
        out.resize(start);
    return ok;
}

// Plaintext is written to dst before the tag has been checked, so the caller must not use dst when
// this returns false.
bool Sealer::open(const unsigned char* header, const unsigned char* body, std::size_t plain_len,
                  char* dst) {
    std::array<unsigned char, 12> iv{};
    if (!next_iv(iv))
        return false;
    int len = 0;
    auto* out = reinterpret_cast<unsigned char*>(dst);
    std::array<unsigned char, record_tag_size> tag{};
    std::memcpy(tag.data(), body + plain_len, tag.size());
    auto* c = ctx_->ctx.get();
    // The tag has to be set before the final call, which succeeds only if it matches both header
    // and ciphertext.
    return EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, iv.data()) == 1 &&
           EVP_DecryptUpdate(c, nullptr, &len, header, record_header_size) == 1 &&
           EVP_DecryptUpdate(c, out, &len, body, static_cast<int>(plain_len)) == 1 &&
           EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, record_tag_size, tag.data()) == 1 &&
           EVP_DecryptFinal_ex(c, out + len, &len) == 1;
}

// The record number as the nonce; a direction never reuses one (it stops first).
bool Sealer::next_iv(std::array<unsigned char, 12>& iv) {
    if (counter_ == UINT64_MAX)
        return false;
    const auto n = counter_++;
    // The counter fills the last eight bytes, high byte first, and the first four stay zero:
    // record 258 ends in 01 02.
    for (int i = 0; i < 8; ++i)
        iv[4 + i] = static_cast<unsigned char>(n >> (56 - 8 * i));
    return true;
}

RecordReader::RecordReader(const Key& key)
    : sealer_(key, false), raw_(std::make_unique_for_overwrite<char[]>(raw_capacity)) {}

// Opens as many whole records as fit straight into the caller's buffer. Only a first record too
// big for it goes through plain_, whose rest is served before anything else, even a stored
// failure.
RecordReader::Step RecordReader::read(std::span<char> into) {
    if (plain_pos_ < plain_.size())
        return {Status::data, take_plain(into)};
    if (failed_)
        return {Status::failed};
    if (ended_)
        return {Status::ended}; // whatever follows the end record is not ours
    std::size_t given = 0;
    for (;;) {
        auto r = whole_record();
        if (!r) {
            failed_ = r.error();
            break; // the error comes with this read, or the next when bytes were given
        }
        if (!*r)
            break;
        const auto [type, len] = **r;
        const auto* h = reinterpret_cast<const unsigned char*>(raw_.get() + start_);
        char* dst = nullptr;
        if (len <= into.size() - given) {
            dst = into.data() + given;
        } else if (given == 0) {
            plain_.resize(len);
            plain_pos_ = 0;
            dst = plain_.data();
        } else {
            break; // no room left in this read; the record waits for the next
        }
        if (!sealer_.open(h, h + record_header_size, len, dst)) {
            // Without this the next read would hand out the unauthenticated bytes left in plain_.
            plain_.clear();
            failed_ = sealed_error("a tunnel record failed authentication");
            break;
        }
        // Advanced only after a record opened, so one that had to wait is found again by the next
        // read.
        start_ += record_header_size + len + record_tag_size;
        if (type == end_record)
            ended_ = true;
        if (dst == plain_.data())
            return {Status::data, take_plain(into)};
        given += len;
        if (ended_)
            break;
    }
    if (given > 0)
        return {Status::data, given};
    if (failed_)
        return {Status::failed};
    if (ended_)
        return {Status::ended};
    return {Status::need_more};
}

std::span<char> RecordReader::space() {
    // The bytes not yet opened move to the front only when there is no room behind them for a
    // whole record, so that a stream cut into small reads is not moved once per read.
    constexpr std::size_t whole = record_header_size + max_record_plaintext + record_tag_size;
    if (start_ == end_)
        start_ = end_ = 0;
    else if (start_ > 0 && raw_capacity - end_ < whole) {
        std::memmove(raw_.get(), raw_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    return std::span<char>(raw_.get() + end_, raw_capacity - end_);
}

// Zero bytes mean the stream ended. read() looks at the failure before it opens buffered records,
// so drain it first. An earlier failure is kept.
void RecordReader::received(std::size_t n) {
    if (n == 0 && !failed_)
        failed_ = IoError{IoErrorKind::unexpected_eof, "the tunnel stream was cut short"};
    end_ += std::min(n, raw_capacity - end_);
}

// A 100-byte record read 40 bytes at a time comes out as 40, 40 and 20.
std::size_t RecordReader::take_plain(std::span<char> into) {
    const auto n = std::min(into.size(), plain_.size() - plain_pos_);
    std::memcpy(into.data(), plain_.data() + plain_pos_, n);
    plain_pos_ += n;
    return n;
}

// Only peeks; start_ does not move. A bad header fails as soon as it is in, without waiting for
// the body, while nothing means more bytes are needed.
IoResult<std::optional<std::pair<unsigned char, std::size_t>>> RecordReader::whole_record() const {
    const auto have = end_ - start_;
    if (have < record_header_size)
        return std::nullopt;
    const auto* h = reinterpret_cast<const unsigned char*>(raw_.get() + start_);
    const std::size_t len = std::size_t{h[1]} << 8 | h[2];
    if ((h[0] != data_record && h[0] != end_record) || len > max_record_plaintext ||
        (h[0] == end_record && len != 0))
        return sealed_error("invalid tunnel record");
    if (have < record_header_size + len + record_tag_size)
        return std::nullopt;
    return std::pair{h[0], len};
}

} // namespace zuvo::tunnel::secure
