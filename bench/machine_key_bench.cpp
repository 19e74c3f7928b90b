// What it costs to get the machine key for a seal: the kept key with its
// file looked at once a second, beside the same with a stat of the file on
// every call (what checking each call would cost) and beside reading the
// file, under every trust rule, on every call. The key is
// $ORNWICK_MACHINE_KEY, made on the first call. And a key sealed to a TPM
// (a software TPM of the benchmark's own): the first call under it, one
// session with the TPM, and a read of its file once it is kept.
#include "platform/linux/key_file.h"
#include "platform/linux/machine_key.h"
#include "platform/linux/tpm_key.h"

#include "tests/support/software_tpm.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <stdlib.h>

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

// A software TPM and a key file sealed to it, made once for the process.
struct SealedKey {
    std::filesystem::path folder;
    std::unique_ptr<SoftwareTpm> tpm;
    std::string path;
    std::uint8_t file[TpmKeyMaxBytes];
    std::size_t size = 0;
    bool ready = false;

    SealedKey()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ornwick-bench-tpm-XXXXXX").string();
        if (!ProgramInstalled("swtpm") || mkdtemp(&pattern[0]) == nullptr)
            return;
        folder = pattern;
        tpm = std::make_unique<SoftwareTpm>(folder / "tpm");
        setenv(TpmTctiVariable, tpm->Tcti().c_str(), 1);
        std::uint8_t key[MachineKeyBytes];
        randombytes_buf(key, sizeof key);
        KeyProblem problem{};
        if (!tpm->Started() || !SealTpmKey(key, file, &size, &problem))
            return;
        path = (folder / "machine.key").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file), static_cast<long>(size));
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ready = true;
    }

    ~SealedKey()
    {
        tpm.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

SealedKey* Sealed(benchmark::State& state)
{
    static SealedKey sealed;
    if (sodium_init() < 0 || !sealed.ready) {
        state.SkipWithError("no software TPM (swtpm) to seal a key to");
        return nullptr;
    }
    return &sealed;
}

// What a process's first call under a sealed key pays on top of a plain
// one: the whole session that unseals it.
void Unseal(benchmark::State& state)
{
    SealedKey* sealed = Sealed(state);
    if (sealed == nullptr)
        return;
    std::uint8_t key[MachineKeyBytes];
    KeyProblem problem{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(UnsealTpmKey(sealed->file, sealed->size, key, &problem));
        benchmark::ClobberMemory();
    }
}

// A read of the sealed key's file once its key is kept: what a changed
// file or a text no key opens costs it.
void ReadSealedEveryCall(benchmark::State& state)
{
    SealedKey* sealed = Sealed(state);
    if (sealed == nullptr)
        return;
    KeyFileRead file;
    for (auto _ : state) {
        ReadKeyFile(sealed->path.c_str(), KeyCreation::Never, &file);
        benchmark::DoNotOptimize(file.read);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(Unseal)->Name("key/tpm-unseal");
BENCHMARK(ReadSealedEveryCall)->Name("key/read-sealed");
BENCHMARK(KeptKey)->Name("key/kept");
BENCHMARK(KeptKeyStatEveryCall)->Name("key/stat");
BENCHMARK(ReadEveryCall)->Name("key/read");
BENCHMARK(KeptKey)->Name("key/kept")->Threads(8);
BENCHMARK(KeptKeyStatEveryCall)->Name("key/stat")->Threads(8);

BENCHMARK_MAIN();
