// The seal of the bytes a protect of 16 or 256 characters seals (their
// ASCII and a zero byte, 17 or 257 bytes): with the thread's kept subkey, as
// the layer seals, beside libsodium's XChaCha20-Poly1305, which derives the
// subkey on every call. Same key, nonces and header for both.
#include "platform/linux/nonce.h"
#include "platform/linux/seal.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

namespace {

// The description the bridge seals with, "W2KDummy", as the layer keeps it.
constexpr std::uint32_t HeaderBytes = SealedBlobHeaderBytes + 2 * 8;

template <bool Kept>
void Seal(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("no libsodium");
        return;
    }
    // A key of its own each run, so a number of its own: the thread's kept
    // subkey is reused for a number it has seen.
    static std::uint64_t lastKeyNumber = 0;
    const std::uint64_t keyNumber = ++lastKeyNumber;
    std::uint8_t key[MachineKeyBytes];
    randombytes_buf(key, sizeof key);
    std::uint8_t header[HeaderBytes] = {'O', 'R', 'N', 1, 8};
    std::uint8_t nonce[SealedBlobNonceBytes];
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)) + 1, 'x');
    plain.back() = 0;
    std::vector<std::uint8_t> sealed(plain.size() + SealedBlobMacBytes);
    for (auto _ : state) {
        NextSealNonce(nonce);
        if (Kept)
            SealWithThreadSubkey(sealed.data(), plain.data(), plain.size(), header, sizeof header, nonce, key,
                                 keyNumber);
        else
            crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plain.data(), plain.size(), header,
                                                       sizeof header, nullptr, nonce, key);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(Seal<true>)->Name("seal/kept")->Arg(16)->Arg(256);
BENCHMARK(Seal<false>)->Name("seal/derived")->Arg(16)->Arg(256);

BENCHMARK_MAIN();
