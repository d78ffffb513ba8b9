// Byte-level codecs: binary frame decode throughput.
#include <zuvo/protocol/binary.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_decode_frame(benchmark::State& state) {
    std::vector<std::uint8_t> frame(25 + 4096, 'x');
    frame[0] = 1;
    for (auto _ : state) {
        auto f = zuvo::protocol::decode_frame(frame);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_decode_frame);

} // namespace
