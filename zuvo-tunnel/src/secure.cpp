// End-to-end encryption of a peer stream: X25519, HKDF-SHA256 and AES-256-GCM from OpenSSL.
#include <zuvo/tunnel/secure.hpp>

#include <zuvo/tunnel/records.hpp>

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

// These deleters let unique_ptr own the OpenSSL objects, so an early return below frees whatever
// was created before it.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// HKDF takes this as its info input, so both ends must use the same bytes. With different labels
// they would derive different keys and could not open each other's records.
constexpr std::string_view key_label = "zuvo tunnel keys v1";

} // namespace

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
// die.
SessionKeys::~SessionKeys() {
    OPENSSL_cleanse(dialer_to_listener.data(), dialer_to_listener.size());
    OPENSSL_cleanse(listener_to_dialer.data(), listener_to_dialer.size());
}

// ---------------------------------------------------------------------------------------------
// Key agreement

struct KeyShare::Pair {
    Pkey key;
};

// The special members are defined after Pair because unique_ptr needs the complete type to delete
// it. A moved-from KeyShare holds a null key_, so agree must not be called on it.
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

// Runs X25519 between the own private key and the other share, then HKDF over the result with the
// transcript as salt. Both sides must pass identical transcript bytes, or their keys differ
// although the shared secret is the same.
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
        // A late failure, such as an unexpected length, can leave secret bytes in the buffer, so
        // this path wipes it too.
        OPENSSL_cleanse(secret.data(), secret.size());
        return Error::msg("the other side's key share gives no shared secret");
    }

    std::array<unsigned char, 64> okm{};
    std::size_t okm_len = okm.size();
    PkeyCtx kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // derive_init has to come first, since the setters act on an initialised context. The chain
    // stops at the first call that fails.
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
    // Bytes 0 to 31 serve one direction and bytes 32 to 63 the other. Both ends make this same
    // split without knowing their role, so swapping the halves on one side would break decryption.
    std::copy_n(okm.begin(), 32, keys.dialer_to_listener.begin());
    std::copy_n(okm.begin() + 32, 32, keys.listener_to_dialer.begin());
    OPENSSL_cleanse(okm.data(), okm.size());
    return keys;
}

// ---------------------------------------------------------------------------------------------
// Records

namespace {

IoError sealed_error(std::string text) {
    return IoError{IoErrorKind::invalid_data, std::move(text)};
}

// Records written per write: fewer, larger writes to the stream below.
constexpr std::size_t records_per_write = 16;

// record_ holds the sealed bytes of the write in progress and is reused, so one write or finish
// must complete before the next begins.
class SealedSend final : public SendStream {
public:
    SealedSend(std::unique_ptr<SendStream> inner, const Key& key)
        : inner_(std::move(inner)), sealer_(key, true) {}

    // Takes up to `records_per_write` records' worth of bytes and writes those records whole.
    asio::awaitable<IoResult<std::size_t>> write_some(std::span<const char> bytes) override {
        if (ended_)
            co_return IoError{IoErrorKind::broken_pipe, "the tunnel stream was finished"};
        // With P for max_record_plaintext, a span of 2.5 P becomes records of P, P and P/2. Of 20
        // P only 16 P is taken, and the caller must offer the other 4 P again.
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
        // The count is in plaintext bytes, not the sealed bytes written, so the caller can advance
        // its own buffer by it.
        co_return n;
    }

    // The end record, then the end of the stream below.
    asio::awaitable<IoResult<void>> finish() override {
        if (ended_)
            co_return IoResult<void>{};
        // Set before the first await, so a write started while the end record is going out is
        // refused, and a second finish does nothing.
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
    // The stream below may take only part of a span, hence the loop. A zero count becomes an
    // error, because retrying it could go on forever.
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
        : inner_(std::move(inner)), reader_(key) {}

    // Opens as many buffered records as fit into `into`, reading more only when none is
    // buffered whole.
    asio::awaitable<IoResult<std::size_t>> read_some(std::span<char> into) override {
        if (into.empty())
            co_return std::size_t{0};
        for (;;) {
            const auto step = reader_.read(into);
            switch (step.status) {
            case RecordReader::Status::data:
                co_return step.size;
            case RecordReader::Status::ended:
                co_return std::size_t{0};
            case RecordReader::Status::failed:
                co_return reader_.error();
            case RecordReader::Status::need_more:
                break;
            }
            // A failed read or a zero count does not return from here. Both are handed to reader_,
            // and the next turn of the loop asks it for the outcome.
            auto r = co_await inner_->read_some(reader_.space());
            if (!r)
                reader_.fail(r.error());
            else
                reader_.received(*r);
        }
    }

    asio::any_io_executor executor() const override { return inner_->executor(); }

private:
    std::unique_ptr<RecvStream> inner_;
    RecordReader reader_;
};

} // namespace

// The two ends pass the keys in opposite order: the dialer sends with dialer_to_listener, and the
// listener receives with it.
BiStream seal(BiStream inner, const Key& send_key, const Key& recv_key) {
    return BiStream{std::make_unique<SealedRecv>(std::move(inner.recv), recv_key),
                    std::make_unique<SealedSend>(std::move(inner.send), send_key)};
}

} // namespace zuvo::tunnel::secure
