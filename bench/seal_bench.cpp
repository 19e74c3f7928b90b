// The seal of the bytes a protect of 16 or 256 characters seals (their
// ASCII and a zero byte, 17 or 257 bytes), and the open of a blob of them:
// with the thread's kept subkey, as the layer seals and opens, beside
// libsodium's XChaCha20-Poly1305, which derives the subkey on every call.
// Same key, nonces and header for both.
#include "bench/blob_crypto.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstddef>

namespace {

template <bool Kept>
void Seal(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("no libsodium");
        return;
    }
    BlobCrypto blob = NewBlobCrypto(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (Kept)
            SealKept(blob);
        else
            SealAsLibsodium(blob);
        benchmark::ClobberMemory();
    }
}

// The open of one blob again and again, as of a file of blobs that another
// run sealed: the kept subkey is the open's own, not the seal's.
template <bool Kept>
void Open(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("no libsodium");
        return;
    }
    BlobCrypto blob = NewBlobCrypto(static_cast<std::size_t>(state.range(0)));
    bool opened = true;
    for (auto _ : state) {
        opened &= Kept ? OpenKept(blob) : OpenAsLibsodium(blob);
        benchmark::ClobberMemory();
    }
    if (!opened)
        state.SkipWithError("the blob did not open");
}

} // namespace

BENCHMARK(Seal<true>)->Name("seal/kept")->Arg(16)->Arg(256);
BENCHMARK(Seal<false>)->Name("seal/derived")->Arg(16)->Arg(256);
BENCHMARK(Open<true>)->Name("open/kept")->Arg(16)->Arg(256);
BENCHMARK(Open<false>)->Name("open/derived")->Arg(16)->Arg(256);

BENCHMARK_MAIN();
