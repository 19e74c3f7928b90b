// The check that unprotect makes of a plaintext before it becomes a string,
// beside strlen and memchr over the same bytes: the least any walk to the
// first zero byte costs. ASCII takes the 8-bytes-at-a-time path; text of
// U+4E2D (3 bytes each) takes the byte loop throughout.
#include "bridge/text_scan.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string Ascii(std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text += static_cast<char>(' ' + i % 95);
    return text;
}

std::string Cjk(std::size_t size)
{
    std::string text;
    while (text.size() + 3 <= size)
        text += "\xE4\xB8\xAD";
    return text + std::string(size - text.size(), 'x');
}

void Count(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Scan(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanText(text.c_str(), text.size()));
    Count(state, text.size());
}

void Strlen(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        const char* chars = text.c_str();
        benchmark::DoNotOptimize(chars);
        benchmark::DoNotOptimize(std::strlen(chars));
    }
    Count(state, text.size());
}

void Memchr(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        const char* chars = text.c_str();
        benchmark::DoNotOptimize(chars);
        benchmark::DoNotOptimize(std::memchr(chars, 0, text.size() + 1));
    }
    Count(state, text.size());
}

void ScanAscii(benchmark::State& state)
{
    Scan(state, Ascii(static_cast<std::size_t>(state.range(0))));
}

void StrlenAscii(benchmark::State& state)
{
    Strlen(state, Ascii(static_cast<std::size_t>(state.range(0))));
}

void MemchrAscii(benchmark::State& state)
{
    Memchr(state, Ascii(static_cast<std::size_t>(state.range(0))));
}

void ScanCjk(benchmark::State& state)
{
    Scan(state, Cjk(static_cast<std::size_t>(state.range(0))));
}

void StrlenCjk(benchmark::State& state)
{
    Strlen(state, Cjk(static_cast<std::size_t>(state.range(0))));
}

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(16)->Arg(256)->Arg(4096);
}

} // namespace

BENCHMARK(ScanAscii)->Name("ascii/ours")->Apply(Sizes);
BENCHMARK(StrlenAscii)->Name("ascii/strlen")->Apply(Sizes);
BENCHMARK(MemchrAscii)->Name("ascii/memchr")->Apply(Sizes);
BENCHMARK(ScanCjk)->Name("cjk/ours")->Apply(Sizes);
BENCHMARK(StrlenCjk)->Name("cjk/strlen")->Apply(Sizes);

BENCHMARK_MAIN();
