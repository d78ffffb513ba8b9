// End-to-end encryption of a peer stream: X25519, HKDF-SHA256 and AES-256-GCM from OpenSSL.
#include <zuvo/tunnel/secure.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zuvo::tunnel::secure {

using util::Error;

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

constexpr std::string_view key_label = "zuvo tunnel keys v1";
constexpr unsigned char data_record = 0;
constexpr unsigned char end_record = 1;

} // namespace

SessionKeys::~SessionKeys() {
    OPENSSL_cleanse(dialer_to_listener.data(), dialer_to_listener.size());
    OPENSSL_cleanse(listener_to_dialer.data(), listener_to_dialer.size());
}

// ---------------------------------------------------------------------------------------------
// Key agreement

struct KeyShare::Pair {
    Pkey key;
};

KeyShare::KeyShare(std::unique_ptr<Pair> k, Share pub) : key_(std::move(k)), public_(pub) {}
KeyShare::KeyShare(KeyShare&&) noexcept = default;
KeyShare& KeyShare::operator=(KeyShare&&) noexcept = default;
KeyShare::~KeyShare() = default;

util::Result<KeyShare> KeyShare::generate() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return Error::msg("cannot make an X25519 key share");
    auto pair = std::make_unique<Pair>(Pair{Pkey(raw)});
    Share pub{};
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(pair->key.get(), pub.data(), &len) != 1 || len != pub.size())
        return Error::msg("cannot read an X25519 key share");
    return KeyShare(std::move(pair), pub);
}

util::Result<SessionKeys> KeyShare::agree(const Share& other, std::string_view transcript) const {
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, other.data(), other.size()));
    if (!peer)
        return Error::msg("the other side's key share is not valid");
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_->key.get(), nullptr));
    std::array<unsigned char, 32> secret{};
    std::size_t len = secret.size();
    // OpenSSL refuses a share that yields the all-zero secret (RFC 7748, section 6.1).
    const bool derived = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                         EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
                         EVP_PKEY_derive(ctx.get(), secret.data(), &len) == 1 &&
                         len == secret.size();
    if (!derived) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return Error::msg("the other side's key share gives no shared secret");
    }

    std::array<unsigned char, 64> okm{};
    std::size_t okm_len = okm.size();
    PkeyCtx kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    const bool expanded =
        kdf && EVP_PKEY_derive_init(kdf.get()) == 1 &&
        EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set1_hkdf_salt(kdf.get(),
                                    reinterpret_cast<const unsigned char*>(transcript.data()),
                                    static_cast<int>(transcript.size())) == 1 &&
        EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), secret.data(), static_cast<int>(secret.size())) == 1 &&
        EVP_PKEY_CTX_add1_hkdf_info(kdf.get(),
                                    reinterpret_cast<const unsigned char*>(key_label.data()),
                                    static_cast<int>(key_label.size())) == 1 &&
        EVP_PKEY_derive(kdf.get(), okm.data(), &okm_len) == 1 && okm_len == okm.size();
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!expanded)
        return Error::msg("cannot derive the tunnel keys");
    SessionKeys keys;
    std::copy_n(okm.begin(), 32, keys.dialer_to_listener.begin());
    std::copy_n(okm.begin() + 32, 32, keys.listener_to_dialer.begin());
    OPENSSL_cleanse(okm.data(), okm.size());
    return keys;
}

// ---------------------------------------------------------------------------------------------
// Records

namespace {

// One direction's AEAD state: the key (held by the context) and the record counter.
class Sealer {
public:
    Sealer(const Key& key, bool encrypt) : ctx_(EVP_CIPHER_CTX_new()) {
        const bool ok =
            ctx_ && (encrypt ? EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr,
                                                  key.data(), nullptr)
                             : EVP_DecryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr,
                                                  key.data(), nullptr)) == 1;
        if (!ok)
            throw std::runtime_error("cannot set up AES-256-GCM");
    }

    // Appends the record (header, ciphertext, tag) of `plain` to `out`.
    bool seal(unsigned char type, std::string_view plain, std::string& out) {
        std::array<unsigned char, 12> iv{};
        if (!next_iv(iv))
            return false;
        const unsigned char header[record_header_size] = {
            type, static_cast<unsigned char>(plain.size() >> 8),
            static_cast<unsigned char>(plain.size() & 0xff)};
        const auto start = out.size();
        out.resize(start + record_header_size + plain.size() + record_tag_size);
        auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
        std::memcpy(dst, header, record_header_size);
        int len = 0;
        auto* body = dst + record_header_size;
        const bool ok =
            EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv.data()) == 1 &&
            EVP_EncryptUpdate(ctx_.get(), nullptr, &len, header, record_header_size) == 1 &&
            EVP_EncryptUpdate(ctx_.get(), body, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx_.get(), body + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, record_tag_size,
                                body + plain.size()) == 1;
        if (!ok)
            out.resize(start);
        return ok;
    }

    // Opens one record's body (ciphertext and tag) into `dst` (room for `plain_len` bytes);
    // false when it fails authentication, and then `dst` holds nothing to be used.
    bool open(const unsigned char* header, const unsigned char* body, std::size_t plain_len,
              char* dst) {
        std::array<unsigned char, 12> iv{};
        if (!next_iv(iv))
            return false;
        int len = 0;
        auto* out = reinterpret_cast<unsigned char*>(dst);
        std::array<unsigned char, record_tag_size> tag{};
        std::memcpy(tag.data(), body + plain_len, tag.size());
        return EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv.data()) == 1 &&
               EVP_DecryptUpdate(ctx_.get(), nullptr, &len, header, record_header_size) == 1 &&
               EVP_DecryptUpdate(ctx_.get(), out, &len, body, static_cast<int>(plain_len)) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, record_tag_size,
                                   tag.data()) == 1 &&
               EVP_DecryptFinal_ex(ctx_.get(), out + len, &len) == 1;
    }

private:
    // The record number as the nonce; a direction never reuses one (it stops first).
    bool next_iv(std::array<unsigned char, 12>& iv) {
        if (counter_ == UINT64_MAX)
            return false;
        const auto n = counter_++;
        for (int i = 0; i < 8; ++i)
            iv[4 + i] = static_cast<unsigned char>(n >> (56 - 8 * i));
        return true;
    }

    CipherCtx ctx_;
    std::uint64_t counter_ = 0;
};

IoError sealed_error(std::string text) {
    return IoError{IoErrorKind::invalid_data, std::move(text)};
}

// Records written per write: fewer, larger writes to the stream below.
constexpr std::size_t records_per_write = 16;

class SealedSend final : public SendStream {
public:
    SealedSend(std::unique_ptr<SendStream> inner, const Key& key)
        : inner_(std::move(inner)), sealer_(key, true) {}

    // Takes up to `records_per_write` records' worth of bytes and writes those records whole.
    asio::awaitable<IoResult<std::size_t>> write_some(std::span<const char> bytes) override {
        if (ended_)
            co_return IoError{IoErrorKind::broken_pipe, "the tunnel stream was finished"};
        const auto n = std::min(bytes.size(), records_per_write * max_record_plaintext);
        record_.clear();
        for (std::size_t at = 0; at < n; at += max_record_plaintext) {
            const auto piece = std::string_view(bytes.data() + at,
                                                std::min(max_record_plaintext, n - at));
            if (!sealer_.seal(data_record, piece, record_))
                co_return sealed_error("cannot seal a tunnel record");
        }
        if (auto w = co_await write_record(); !w)
            co_return w.error();
        co_return n;
    }

    // The end record, then the end of the stream below.
    asio::awaitable<IoResult<void>> finish() override {
        if (ended_)
            co_return IoResult<void>{};
        ended_ = true;
        record_.clear();
        if (!sealer_.seal(end_record, {}, record_))
            co_return sealed_error("cannot seal a tunnel record");
        if (auto w = co_await write_record(); !w)
            co_return w.error();
        co_return co_await inner_->finish();
    }

    asio::any_io_executor executor() const override { return inner_->executor(); }

private:
    asio::awaitable<IoResult<void>> write_record() {
        std::span<const char> left(record_.data(), record_.size());
        while (!left.empty()) {
            auto w = co_await inner_->write_some(left);
            if (!w)
                co_return w.error();
            if (*w == 0)
                co_return IoError{IoErrorKind::write_zero, "failed to write whole buffer"};
            left = left.subspan(*w);
        }
        co_return IoResult<void>{};
    }

    std::unique_ptr<SendStream> inner_;
    Sealer sealer_;
    std::string record_;
    bool ended_ = false;
};

class SealedRecv final : public RecvStream {
public:
    SealedRecv(std::unique_ptr<RecvStream> inner, const Key& key)
        : inner_(std::move(inner)), sealer_(key, false), raw_(raw_capacity) {}

    // Opens as many buffered records as fit into `into`, reading more only when none is
    // buffered whole; a record larger than `into` is opened aside and handed out in parts.
    asio::awaitable<IoResult<std::size_t>> read_some(std::span<char> into) override {
        if (into.empty())
            co_return std::size_t{0};
        if (plain_pos_ < plain_.size())
            co_return take_plain(into);
        for (;;) {
            if (failed_)
                co_return *failed_;
            if (ended_)
                co_return std::size_t{0}; // whatever follows the end record is not ours
            std::size_t given = 0;
            for (;;) {
                auto r = whole_record();
                if (!r) {
                    failed_ = r.error();
                    if (given > 0)
                        co_return given; // the error comes with the next read
                    co_return r.error();
                }
                if (!*r)
                    break;
                const auto [type, len] = **r;
                const auto* h = reinterpret_cast<const unsigned char*>(raw_.data() + start_);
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
                    plain_.clear();
                    failed_ = sealed_error("a tunnel record failed authentication");
                    if (given > 0)
                        co_return given;
                    co_return *failed_;
                }
                start_ += record_header_size + len + record_tag_size;
                if (type == end_record)
                    ended_ = true;
                if (dst == plain_.data())
                    co_return take_plain(into);
                given += len;
                if (ended_)
                    break;
            }
            if (given > 0 || ended_)
                co_return given;
            if (auto r = co_await fill(); !r) {
                failed_ = r.error();
                co_return r.error();
            }
        }
    }

    asio::any_io_executor executor() const override { return inner_->executor(); }

private:
    std::size_t take_plain(std::span<char> into) {
        const auto n = std::min(into.size(), plain_.size() - plain_pos_);
        std::memcpy(into.data(), plain_.data() + plain_pos_, n);
        plain_pos_ += n;
        return n;
    }

    // The type and plaintext length of the record at the front when it is buffered whole;
    // none when more bytes are needed; an error for a header no sender writes.
    IoResult<std::optional<std::pair<unsigned char, std::size_t>>> whole_record() const {
        const auto have = end_ - start_;
        if (have < record_header_size)
            return std::nullopt;
        const auto* h = reinterpret_cast<const unsigned char*>(raw_.data() + start_);
        const std::size_t len = std::size_t{h[1]} << 8 | h[2];
        if ((h[0] != data_record && h[0] != end_record) || len > max_record_plaintext ||
            (h[0] == end_record && len != 0))
            return sealed_error("invalid tunnel record");
        if (have < record_header_size + len + record_tag_size)
            return std::nullopt;
        return std::pair{h[0], len};
    }

    // One read from below into the free end of the buffer (a partial record moves to the
    // front first).
    asio::awaitable<IoResult<void>> fill() {
        if (start_ > 0) {
            std::memmove(raw_.data(), raw_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        auto r = co_await inner_->read_some(std::span<char>(raw_.data() + end_, raw_.size() - end_));
        if (!r)
            co_return r.error();
        if (*r == 0)
            co_return IoError{IoErrorKind::unexpected_eof, "the tunnel stream was cut short"};
        end_ += *r;
        co_return IoResult<void>{};
    }

    static constexpr std::size_t raw_capacity = 256 * 1024; // many records, at least one whole
    std::unique_ptr<RecvStream> inner_;
    Sealer sealer_;
    std::vector<char> raw_;
    std::size_t start_ = 0, end_ = 0; // the buffered bytes not yet opened
    std::string plain_;               // a record opened aside, handed out from plain_pos_
    std::size_t plain_pos_ = 0;
    bool ended_ = false;
    std::optional<IoError> failed_;
};

} // namespace

BiStream seal(BiStream inner, const Key& send_key, const Key& recv_key) {
    return BiStream{std::make_unique<SealedRecv>(std::move(inner.recv), recv_key),
                    std::make_unique<SealedSend>(std::move(inner.send), send_key)};
}

} // namespace zuvo::tunnel::secure
