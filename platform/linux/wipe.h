// Wiping secret bytes so that the optimiser must keep the stores, as
// explicit_bzero does. A block shorter than 8 KiB is cleared in 16-byte
// stores of our own, inline: glibc's memset clears one of 2 KiB or more
// with `rep stosb`, which takes about as long as these stores up to 4 KiB
// but is a byte loop to anything that counts instructions, and a short
// block here costs no call. From 8 KiB on, `rep stosb` is the faster (by a
// tenth at 8 KiB, a fifth from 16 KiB), so memset clears it.
#pragma once

#include <cstddef>
#include <cstring>

inline constexpr std::size_t WipeByMemsetBytes = 8192;

// Zeroes count bytes at bytes. The empty asm after the stores tells the
// compiler that the memory is read there, so no store can be dropped; after
// each of the loop's stores it also keeps the loop from becoming a call of
// memset.
inline void WipeBytes(void* bytes, std::size_t count)
{
    typedef unsigned char Block __attribute__((vector_size(16)));
    const Block zero = {};
    auto* at = static_cast<unsigned char*>(bytes);
    if (count >= WipeByMemsetBytes) {
        std::memset(at, 0, count);
    } else if (count >= sizeof zero) {
        unsigned char* const end = at + count;
        unsigned char* p = at;
        for (; end - p >= 8 * static_cast<std::ptrdiff_t>(sizeof zero); p += 8 * sizeof zero) {
            std::memcpy(p, &zero, sizeof zero);
            std::memcpy(p + 16, &zero, sizeof zero);
            std::memcpy(p + 32, &zero, sizeof zero);
            std::memcpy(p + 48, &zero, sizeof zero);
            std::memcpy(p + 64, &zero, sizeof zero);
            std::memcpy(p + 80, &zero, sizeof zero);
            std::memcpy(p + 96, &zero, sizeof zero);
            std::memcpy(p + 112, &zero, sizeof zero);
            __asm__ __volatile__("" : : "r"(p) : "memory");
        }
        for (; end - p >= static_cast<std::ptrdiff_t>(sizeof zero); p += sizeof zero) {
            std::memcpy(p, &zero, sizeof zero);
            __asm__ __volatile__("" : : "r"(p) : "memory");
        }
        // The last part short of a block: one block that ends where the bytes do.
        if (p != end)
            std::memcpy(end - sizeof zero, &zero, sizeof zero);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            at[i] = 0;
            __asm__ __volatile__("" : : "r"(at) : "memory");
        }
    }
    __asm__ __volatile__("" : : "r"(at) : "memory");
}
