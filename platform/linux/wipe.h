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
        std::size_t i = 0;
        for (; count - i >= 4 * sizeof zero; i += 4 * sizeof zero) {
            std::memcpy(at + i, &zero, sizeof zero);
            std::memcpy(at + i + 16, &zero, sizeof zero);
            std::memcpy(at + i + 32, &zero, sizeof zero);
            std::memcpy(at + i + 48, &zero, sizeof zero);
            __asm__ __volatile__("" : : "r"(at) : "memory");
        }
        for (; count - i >= sizeof zero; i += sizeof zero) {
            std::memcpy(at + i, &zero, sizeof zero);
            __asm__ __volatile__("" : : "r"(at) : "memory");
        }
        // The last part short of a block: one block that ends where the bytes do.
        if (i != count)
            std::memcpy(at + count - sizeof zero, &zero, sizeof zero);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            at[i] = 0;
            __asm__ __volatile__("" : : "r"(at) : "memory");
        }
    }
    __asm__ __volatile__("" : : "r"(at) : "memory");
}
