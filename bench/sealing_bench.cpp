// The sealing layer's cryptography alone, for the bytes that protecting a
// text of 16, 256 and 4096 ASCII characters seals (the characters and their
// zero byte): a random nonce and the seal, and the open. No key file, no
// allocation, no codec, no JVM: this plus the JNI string floor is what the
// whole call can't go below.
#include "platform/linux/sealed_blob.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

namespace {

// The description the bridge seals with, "W2KDummy", as the layer stores it.
constexpr std::uint32_t DescriptionBytes = 2 * 8;
constexpr std::uint32_t HeaderBytes = SealedBlobHeaderBytes + DescriptionBytes;

struct Sealed {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> nonce;
    std::vector<std::uint8_t> sealed;
};

Sealed Prepare(std::int64_t characters)
{
    Sealed s;
    s.key.resize(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    randombytes_buf(s.key.data(), s.key.size());
    s.plain.assign(static_cast<std::size_t>(characters) + 1, 'x');
    s.plain.back() = 0;
    s.header.assign(HeaderBytes, 0);
    s.nonce.resize(SealedBlobNonceBytes);
    s.sealed.resize(s.plain.size() + SealedBlobMacBytes);
    randombytes_buf(s.nonce.data(), s.nonce.size());
    crypto_aead_xchacha20poly1305_ietf_encrypt(s.sealed.data(), nullptr, s.plain.data(), s.plain.size(),
                                               s.header.data(), s.header.size(), nullptr, s.nonce.data(),
                                               s.key.data());
    return s;
}

void Seal(benchmark::State& state)
{
    Sealed s = Prepare(state.range(0));
    for (auto _ : state) {
        randombytes_buf(s.nonce.data(), s.nonce.size());
        crypto_aead_xchacha20poly1305_ietf_encrypt(s.sealed.data(), nullptr, s.plain.data(), s.plain.size(),
                                                   s.header.data(), s.header.size(), nullptr, s.nonce.data(),
                                                   s.key.data());
        benchmark::ClobberMemory();
    }
}

void Open(benchmark::State& state)
{
    Sealed s = Prepare(state.range(0));
    for (auto _ : state) {
        const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
            s.plain.data(), nullptr, nullptr, s.sealed.data(), s.sealed.size(), s.header.data(), s.header.size(),
            s.nonce.data(), s.key.data());
        benchmark::DoNotOptimize(opened);
        benchmark::ClobberMemory();
    }
}

void Characters(benchmark::internal::Benchmark* bench)
{
    bench->Arg(16)->Arg(256)->Arg(4096);
}

} // namespace

BENCHMARK(Seal)->Name("seal")->Apply(Characters);
BENCHMARK(Open)->Name("open")->Apply(Characters);

int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
