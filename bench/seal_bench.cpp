// The seal of the bytes a protect of 16 or 256 characters seals (their
// ASCII and a zero byte, 17 or 257 bytes), and the open of a blob of them:
// with the thread's kept subkey, as the layer seals and opens, beside
// libsodium's XChaCha20-Poly1305, which derives the subkey on every call.
// Same key, nonces and header for both.
#include "platform/linux/nonce.h"
#include "platform/linux/seal.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

namespace {

// The description the bridge seals with, "W2KDummy", as the layer keeps it.
constexpr std::uint32_t HeaderBytes = SealedBlobHeaderBytes + 2 * 8;

// A key of its own each run, so a number of its own: the thread's kept
// subkeys are reused for a number they have seen.
struct Sealing {
    std::uint64_t keyNumber;
    std::uint8_t key[MachineKeyBytes];
    std::uint8_t header[HeaderBytes] = {'O', 'R', 'N', 1, 8};
    std::uint8_t nonce[SealedBlobNonceBytes];
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> sealed;

    explicit Sealing(benchmark::State& state)
        : plain(static_cast<std::size_t>(state.range(0)) + 1, 'x'), sealed(plain.size() + SealedBlobMacBytes)
    {
        static std::uint64_t lastKeyNumber = 0;
        keyNumber = ++lastKeyNumber;
        randombytes_buf(key, sizeof key);
        plain.back() = 0;
    }
};

template <bool Kept>
void Seal(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("no libsodium");
        return;
    }
    Sealing s(state);
    for (auto _ : state) {
        NextSealNonce(s.nonce);
        if (Kept)
            SealWithThreadSubkey(s.sealed.data(), s.plain.data(), s.plain.size(), s.header, sizeof s.header, s.nonce,
                                 s.key, s.keyNumber);
        else
            crypto_aead_xchacha20poly1305_ietf_encrypt(s.sealed.data(), nullptr, s.plain.data(), s.plain.size(),
                                                       s.header, sizeof s.header, nullptr, s.nonce, s.key);
        benchmark::ClobberMemory();
    }
}

// The open of one blob again and again, as of a file of blobs that another
// run sealed: its nonce is not this thread's, so the kept subkey is the
// open's own, not the seal's.
template <bool Kept>
void Open(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("no libsodium");
        return;
    }
    Sealing s(state);
    randombytes_buf(s.nonce, sizeof s.nonce);
    crypto_aead_xchacha20poly1305_ietf_encrypt(s.sealed.data(), nullptr, s.plain.data(), s.plain.size(), s.header,
                                               sizeof s.header, nullptr, s.nonce, s.key);
    bool opened = true;
    for (auto _ : state) {
        if (Kept)
            opened &= OpenWithThreadSubkey(s.plain.data(), s.sealed.data(), s.sealed.size(), s.header,
                                           sizeof s.header, s.nonce, s.key, s.keyNumber);
        else
            opened &= crypto_aead_xchacha20poly1305_ietf_decrypt(s.plain.data(), nullptr, nullptr, s.sealed.data(),
                                                                 s.sealed.size(), s.header, sizeof s.header,
                                                                 s.nonce, s.key)
                == 0;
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
