// What it costs to get the machine key for a seal: the kept key with its
// file looked at once a second, beside the same with a stat of the file on
// every call (what checking each call would cost) and beside reading the
// file, under every trust rule, on every call. The key is
// $ORNWICK_MACHINE_KEY, made on the first call.
#include "platform/linux/key_file.h"
#include "platform/linux/machine_key.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>

namespace {

bool Ready(benchmark::State& state)
{
    std::uint8_t key[MachineKeyBytes];
    if (sodium_init() < 0 || !LoadMachineKey(true, key)) {
        state.SkipWithError("no machine key");
        return false;
    }
    return true;
}

void KeptKey(benchmark::State& state)
{
    if (!Ready(state))
        return;
    std::uint8_t key[MachineKeyBytes];
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadMachineKey(true, key));
        benchmark::ClobberMemory();
    }
}

void KeptKeyStatEveryCall(benchmark::State& state)
{
    if (!Ready(state))
        return;
    std::uint8_t key[MachineKeyBytes];
    KeyFileIdentity identity;
    for (auto _ : state) {
        benchmark::DoNotOptimize(StatKeyFile(MachineKeyPath(), &identity));
        benchmark::DoNotOptimize(LoadMachineKey(true, key));
        benchmark::ClobberMemory();
    }
}

void ReadEveryCall(benchmark::State& state)
{
    if (!Ready(state))
        return;
    KeyFileRead file;
    for (auto _ : state) {
        ReadKeyFile(MachineKeyPath(), KeyCreation::Never, &file);
        benchmark::DoNotOptimize(file.read);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(KeptKey)->Name("key/kept");
BENCHMARK(KeptKeyStatEveryCall)->Name("key/stat");
BENCHMARK(ReadEveryCall)->Name("key/read");
BENCHMARK(KeptKey)->Name("key/kept")->Threads(8);
BENCHMARK(KeptKeyStatEveryCall)->Name("key/stat")->Threads(8);

BENCHMARK_MAIN();
