#include "codec/base64_paths.h"

#include "codec/base64_vector.h"

#ifdef ORNWICK_BASE64_X86
#include <atomic>
#include <cpuid.h>
#endif

namespace {

constexpr std::uint8_t Bit(Base64Path path)
{
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(path));
}

// Set beside the paths' bits once they are known.
constexpr std::uint8_t Known = 0x80;

#ifdef ORNWICK_BASE64_X86
// Whether the system saves the vector registers AVX uses (XCR0's SSE and AVX
// state bits); the processor's own bits don't say so.
bool SystemSavesAvxState()
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0x6) == 0x6;
}

std::uint8_t VectorPaths()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSSE3) == 0)
        return 0;
    std::uint8_t paths = Bit(Base64Path::Ssse3);
    const bool avx = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 && SystemSavesAvxState();
    if (avx && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0)
        paths |= Bit(Base64Path::Avx2);
    return paths;
}
// cpuid is dear on a virtual machine (the hypervisor answers it: about 14 us
// here for the four that the choice takes), so it is asked once and the
// answer kept: the one piece of writable state of the x86 natives. Threads
// that meet an unset value each ask and store the same answer, so no lock is
// needed.
std::atomic<std::uint8_t> pathsHere{0};

std::uint8_t PathsHere()
{
    std::uint8_t paths = pathsHere.load(std::memory_order_relaxed);
    if (paths == 0) {
        paths = static_cast<std::uint8_t>(Known | Bit(Base64Path::Scalar) | VectorPaths());
        pathsHere.store(paths, std::memory_order_relaxed);
    }
    return paths;
}
#elif defined(ORNWICK_BASE64_NEON)
// Advanced SIMD is part of every AArch64 processor: nothing to ask, nothing
// kept.
constexpr std::uint8_t PathsHere()
{
    return Known | Bit(Base64Path::Scalar) | Bit(Base64Path::Neon);
}
#else
constexpr std::uint8_t PathsHere()
{
    return Known | Bit(Base64Path::Scalar);
}
#endif

} // namespace

bool Base64PathRuns(Base64Path path)
{
    return (PathsHere() & Bit(path)) != 0;
}

Base64Path Base64FastestPath()
{
    const std::uint8_t paths = PathsHere();
    if ((paths & Bit(Base64Path::Neon)) != 0)
        return Base64Path::Neon;
    if ((paths & Bit(Base64Path::Avx2)) != 0)
        return Base64Path::Avx2;
    if ((paths & Bit(Base64Path::Ssse3)) != 0)
        return Base64Path::Ssse3;
    return Base64Path::Scalar;
}
