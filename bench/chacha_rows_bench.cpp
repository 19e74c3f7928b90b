// A short text's ChaCha20 blocks drawn row-wise
// (platform/linux/chacha_rows.h), on the fastest path here, beside
// libsodium's stream of as many bytes.
#include "platform/linux/chacha_rows.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <cstdlib>

namespace {

struct Inputs {
    std::uint8_t key[32] = {1, 2, 3};
    std::uint8_t nonce[16] = {4, 5, 6};
    alignas(32) std::uint8_t out[ChaChaRowMostBlocks * 64];
};

ChaChaRowPath RowPath(benchmark::State& state)
{
    const ChaChaRowPath path = ChaChaFastestRowPath();
    if (path == ChaChaRowPath::None)
        state.SkipWithError("no row-wise path on this processor");
    return path;
}

void RowBlocks(benchmark::State& state)
{
    Inputs in;
    const ChaChaRowPath path = RowPath(state);
    const auto blocks = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        ChaCha20RowBlocks(path, in.out, blocks, in.nonce, 0, in.key);
        benchmark::DoNotOptimize(in.out);
        benchmark::ClobberMemory();
    }
}

void LibsodiumBlocks(benchmark::State& state)
{
    if (sodium_init() < 0)
        std::abort();
    Inputs in;
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 64;
    for (auto _ : state) {
        crypto_stream_chacha20_ietf(in.out, bytes, in.nonce, in.key);
        benchmark::DoNotOptimize(in.out);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(RowBlocks)->Name("blocks/rows")->DenseRange(1, ChaChaRowMostBlocks);
BENCHMARK(LibsodiumBlocks)->Name("blocks/libsodium")->DenseRange(1, ChaChaRowMostBlocks);

BENCHMARK_MAIN();
