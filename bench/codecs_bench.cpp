// Byte-level codecs: binary frame decode, and strict base64 decode beside OpenSSL's
// EVP_DecodeBlock on the same text (GB/s of base64 text for both, so they read side by side).
#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/binary.hpp>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

void BM_decode_frame(benchmark::State &state) {
    std::vector<std::uint8_t> frame(25 + 4096, 'x');
    frame[0] = 1;
    for (auto _ : state) {
        auto f = zuvo::protocol::decode_frame(frame);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_decode_frame);

// The base64 text of 256 KiB of random bytes, shared by both decoders.
const std::string &base64_input() {
    static const std::string text = [] {
        std::vector<std::uint8_t> data(256 * 1024);
        std::mt19937 rng(42);
        for (auto &b : data)
            b = static_cast<std::uint8_t>(rng());
        return zuvo::protocol::base64::encode(data);
    }();
    return text;
}

void BM_base64_decode_strict(benchmark::State &state) {
    const std::string &text = base64_input();
    for (auto _ : state) {
        auto bytes = zuvo::protocol::base64::decode(text);
        if (!bytes)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_base64_decode_strict);

// The anchor: OpenSSL's block decoder, which checks less (no padding or leftover-bit rules) and
// writes into a buffer the caller sized; the buffer is allocated per call like ours.
void BM_base64_decode_openssl_EVP_DecodeBlock(benchmark::State &state) {
    const std::string &text = base64_input();
    for (auto _ : state) {
        std::vector<unsigned char> out(text.size() / 4 * 3);
        const int n =
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<int>(text.size()));
        if (n < 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_base64_decode_openssl_EVP_DecodeBlock);

} // namespace
