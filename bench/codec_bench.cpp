// The codec beside the scalar Base64 codecs a C++ program could use instead,
// and memcpy of the same input as the limit. Every figure counts the binary
// bytes (256 B, 4 KiB, 1 MiB), so encoder and decoder rows compare directly.
// Ours allocates its result on every call, as the bridge does; the peers
// write into a buffer made once, so the allocation is a cost only we pay.
#include "codec/base64.h"
#include "codec/base64_paths.h"

#include <benchmark/benchmark.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

// libb64's headers are C without C++ guards.
extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size)
{
    std::mt19937 random(20240607u);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

std::string TextOf(const std::vector<std::uint8_t>& bytes)
{
    char* text = Base64Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    std::string copy(text);
    ::operator delete(text);
    return copy;
}

void Count(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Sizes of the binary side; the text is 4/3 as long.
void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(256)->Arg(4096)->Arg(1 << 20);
}

// Encoders.

void Base64EncodeOurs(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        char* text = Base64Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        benchmark::DoNotOptimize(text);
        ::operator delete(text);
    }
    Count(state, bytes.size());
}

void Base64EncodeOpenSsl(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size())));
        benchmark::ClobberMemory();
    }
    Count(state, bytes.size());
}

void Base64EncodeSodium(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    std::vector<char> text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                                                   sodium_base64_VARIANT_ORIGINAL));
        benchmark::ClobberMemory();
    }
    Count(state, bytes.size());
}

// libb64 breaks its lines every 72 characters, so its text is a little longer.
void Base64EncodeLibb64(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    std::vector<char> text(2 * bytes.size() + 8);
    for (auto _ : state) {
        base64_encodestate encoder;
        base64_init_encodestate(&encoder);
        int written = base64_encode_block(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                          text.data(), &encoder);
        written += base64_encode_blockend(text.data() + written, &encoder);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    Count(state, bytes.size());
}

void Base64EncodeMemcpy(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    Count(state, bytes.size());
}

// Decoders.

void Base64DecodeOurs(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    const std::string text = TextOf(bytes);
    for (auto _ : state) {
        std::uint32_t count = 0;
        std::uint8_t* decoded = Base64Decode(text.data(), static_cast<std::uint32_t>(text.size()), &count);
        benchmark::DoNotOptimize(decoded);
        ::operator delete(decoded);
    }
    Count(state, bytes.size());
}

void Base64DecodeOpenSsl(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    const std::string text = TextOf(bytes);
    std::vector<unsigned char> decoded(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())));
        benchmark::ClobberMemory();
    }
    Count(state, bytes.size());
}

void Base64DecodeSodium(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    const std::string text = TextOf(bytes);
    std::vector<unsigned char> decoded(text.size());
    for (auto _ : state) {
        std::size_t count = 0;
        benchmark::DoNotOptimize(sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr,
                                                   &count, nullptr, sodium_base64_VARIANT_ORIGINAL));
        benchmark::ClobberMemory();
    }
    Count(state, bytes.size());
}

void Base64DecodeLibb64(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    const std::string text = TextOf(bytes);
    std::vector<char> decoded(text.size());
    for (auto _ : state) {
        base64_decodestate decoder;
        base64_init_decodestate(&decoder);
        benchmark::DoNotOptimize(
            base64_decode_block(text.data(), static_cast<int>(text.size()), decoded.data(), &decoder));
        benchmark::ClobberMemory();
    }
    Count(state, bytes.size());
}

void Base64DecodeMemcpy(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    const std::string text = TextOf(bytes);
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    Count(state, bytes.size());
}

// The codec's choice of vector path as it makes it: asked of the processor
// once, then kept.
void PathChoiceKept(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64FastestPath());
}

#if defined(__x86_64__) || defined(__i386__)
// What the choice would cost made on every call instead: the processor's
// answers it reads (cpuid's leaves 1 and 7, each after the highest leaf, and
// xgetbv), which under a hypervisor are each a trip out of the guest.
void PathChoiceAsked(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        __get_cpuid(1, &eax, &ebx, &ecx, &edx);
        __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        benchmark::DoNotOptimize(ebx + low);
    }
}
BENCHMARK(PathChoiceAsked)->Name("choice/asked");
#endif

} // namespace

BENCHMARK(PathChoiceKept)->Name("choice/kept");
BENCHMARK(Base64EncodeOurs)->Name("encode/ours")->Apply(Sizes);
BENCHMARK(Base64EncodeOpenSsl)->Name("encode/openssl")->Apply(Sizes);
BENCHMARK(Base64EncodeSodium)->Name("encode/libsodium")->Apply(Sizes);
BENCHMARK(Base64EncodeLibb64)->Name("encode/libb64")->Apply(Sizes);
BENCHMARK(Base64EncodeMemcpy)->Name("encode/memcpy")->Apply(Sizes);
BENCHMARK(Base64DecodeOurs)->Name("decode/ours")->Apply(Sizes);
BENCHMARK(Base64DecodeOpenSsl)->Name("decode/openssl")->Apply(Sizes);
BENCHMARK(Base64DecodeSodium)->Name("decode/libsodium")->Apply(Sizes);
BENCHMARK(Base64DecodeLibb64)->Name("decode/libb64")->Apply(Sizes);
BENCHMARK(Base64DecodeMemcpy)->Name("decode/memcpy")->Apply(Sizes);

BENCHMARK_MAIN();
