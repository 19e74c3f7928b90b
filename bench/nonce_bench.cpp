// What a seal's nonce costs: its fresh bytes drawn from the kernel at every
// seal (nonce.h), beside the getrandom system call alone for as many bytes,
// which is nearly all of it.
#include "platform/linux/nonce.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

void Nonce(benchmark::State& state)
{
    std::uint8_t nonce[SealNonceBytes];
    for (auto _ : state) {
        if (!NextSealNonce(nonce))
            std::abort();
        benchmark::DoNotOptimize(nonce);
        benchmark::ClobberMemory();
    }
}

void Getrandom(benchmark::State& state)
{
    std::uint8_t fresh[SealNonceFreshBytes];
    for (auto _ : state) {
        benchmark::DoNotOptimize(syscall(SYS_getrandom, fresh, sizeof fresh, 0));
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(Nonce)->Name("nonce/next");
BENCHMARK(Getrandom)->Name("nonce/getrandom");
BENCHMARK(Nonce)->Name("nonce/next")->Threads(8);
BENCHMARK(Getrandom)->Name("nonce/getrandom")->Threads(8);

BENCHMARK_MAIN();
