#include "platform/linux/chacha_rows.h"

#include "platform/linux/chacha_rows_paths.h"

#ifdef ORNWICK_CHACHA_ROWS_X86
#include <atomic>
#include <cpuid.h>
#endif

namespace {

constexpr std::uint8_t Bit(ChaChaRowPath path)
{
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(path));
}

#ifdef ORNWICK_CHACHA_ROWS_X86
// Set beside the paths' bits once they are known.
constexpr std::uint8_t Known = 0x80;

// XCR0: the system saves the SSE and AVX registers (0x6), and with them
// AVX-512's mask and upper registers (0xE6).
constexpr std::uint32_t AvxState = 0x6;
constexpr std::uint32_t Avx512State = 0xE6;

std::uint8_t VectorPaths()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    std::uint8_t paths = Bit(ChaChaRowPath::Sse2);
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0)
        return paths;
    std::uint32_t saved = 0;
    std::uint32_t high = 0;
    __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
    if ((saved & AvxState) != AvxState || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0
        || (ebx & bit_AVX2) == 0)
        return paths;
    paths |= Bit(ChaChaRowPath::Avx2);
    if ((saved & Avx512State) == Avx512State && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512VL) != 0)
        paths |= Bit(ChaChaRowPath::Avx512);
    return paths;
}

// cpuid is dear on a virtual machine (the hypervisor answers it), so it is
// asked once and the answer kept, as the codec keeps its own. Threads that
// meet an unset value each ask and store the same answer: no lock.
std::atomic<std::uint8_t> pathsHere{0};

std::uint8_t PathsHere()
{
    std::uint8_t paths = pathsHere.load(std::memory_order_relaxed);
    if (paths == 0) {
        paths = static_cast<std::uint8_t>(Known | VectorPaths());
        pathsHere.store(paths, std::memory_order_relaxed);
    }
    return paths;
}
#else
constexpr std::uint8_t PathsHere()
{
    return 0;
}
#endif

} // namespace

bool ChaChaRowPathRuns(ChaChaRowPath path)
{
    return path != ChaChaRowPath::None && (PathsHere() & Bit(path)) != 0;
}

ChaChaRowPath ChaChaFastestRowPath()
{
    const std::uint8_t paths = PathsHere();
    if ((paths & Bit(ChaChaRowPath::Avx512)) != 0)
        return ChaChaRowPath::Avx512;
    if ((paths & Bit(ChaChaRowPath::Avx2)) != 0)
        return ChaChaRowPath::Avx2;
    if ((paths & Bit(ChaChaRowPath::Sse2)) != 0)
        return ChaChaRowPath::Sse2;
    return ChaChaRowPath::None;
}

void ChaCha20RowBlocks(ChaChaRowPath path, std::uint8_t* out, std::size_t blocks, const std::uint8_t nonce[12],
                       std::uint32_t counter, const std::uint8_t key[32])
{
#ifdef ORNWICK_CHACHA_ROWS_X86
    switch (path) {
    case ChaChaRowPath::Avx512:
        return ChaCha20RowBlocksAvx512(out, blocks, nonce, counter, key);
    case ChaChaRowPath::Avx2:
        return ChaCha20RowBlocksAvx2(out, blocks, nonce, counter, key);
    case ChaChaRowPath::Sse2:
        return ChaCha20RowBlocksSse2(out, blocks, nonce, counter, key);
    case ChaChaRowPath::None:
        break;
    }
#endif
    (void)path, (void)out, (void)blocks, (void)nonce, (void)counter, (void)key;
}
