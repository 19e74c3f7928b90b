// What the x86 kernels share: their attributes and their lookup tables.
#pragma once

#include "codec/base64_vector.h"

#ifdef ORNWICK_BASE64_X86
#include <immintrin.h>

#include <cstdint>

// A 32-bit Windows caller keeps the stack aligned to 4 bytes only, so the
// kernels align it themselves before any vector lands on it.
#ifdef __i386__
#define ORNWICK_BASE64_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define ORNWICK_BASE64_ALIGN_STACK
#endif

// Three bytes to four 6-bit values, one group per 32 bits (the vector
// encoding of Muła and Lemire): the shuffle lays each group out as its bytes
// 1 0 2 1, the masks pick two values from each 16-bit half, and the
// multiplications (high half of the product for values 0 and 2, low half
// for 1 and 3) shift each value into a byte of its own.
#define ORNWICK_BASE64_SPREAD 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10
inline constexpr std::uint32_t Base64SpreadHigh = 0x0FC0FC00u; // values 0 and 2
inline constexpr std::uint32_t Base64SpreadHighShift = 0x04000040u; // >> 10, >> 6
inline constexpr std::uint32_t Base64SpreadLow = 0x003F03F0u; // values 1 and 3
inline constexpr std::uint32_t Base64SpreadLowShift = 0x01000010u; // << 4, << 8

// 6-bit values to characters: each value's range picks the offset from the
// value to its character. 0..25 come to index 13, 26..51 to 0, the digits
// to 1..10, "+" to 11 and "/" to 12.
#define ORNWICK_BASE64_OFFSETS                                                                                         \
    'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,      \
        '+' - 62, '/' - 63, 'A', 0, 0

// Characters to 6-bit values by their two nibbles. A character is outside
// the alphabet when the entries of its low and its high nibble share a bit;
// its value is then forced to 0, as in Base64DecodeTable. The bits, by high
// nibble: 0x10 for 0, 1 and 8 to F, where nothing is in the alphabet; 0x01
// for 2, where only "+" and "/" are; 0x02 for 3, the digits; 0x04 for 4 and
// 6, the letters from 1 on; 0x08 for 5 and 7, the letters up to A.
#define ORNWICK_BASE64_LOW_NIBBLE_CLASSES                                                                              \
    0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define ORNWICK_BASE64_HIGH_NIBBLE_CLASSES                                                                             \
    0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
// What to add to a character of the alphabet for its value, by its high
// nibble, less one for "/": "/" 1, "+" 2, digits 3, "A".."Z" 4 and 5,
// "a".."z" 6 and 7.
#define ORNWICK_BASE64_ROLLS 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0

// Four 6-bit values, one per byte, merge into three bytes per 32 bits, the
// first byte highest: a * 64 + b and c * 64 + d, then the first pair
// * 4096 + the second.
inline constexpr std::uint32_t Base64MergePairs = 0x01400140u;
inline constexpr std::uint32_t Base64MergeQuads = 0x00011000u;
// The three bytes of each 32 bits in text order, the last four bytes unused.
#define ORNWICK_BASE64_PACK 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1
#endif
