// The SSSE3 steps, 12 bytes to 16 characters and back, for the SSSE3
// kernels and the last steps of the AVX2 ones, which inline them.
#pragma once

#include "codec/base64_tables.h"
#include "codec/base64_x86.h"

#ifdef ORNWICK_BASE64_X86

#define ORNWICK_BASE64_SSSE3 __attribute__((target("ssse3"), always_inline)) inline

namespace base64_ssse3 {

ORNWICK_BASE64_SSSE3 __m128i Set32(std::uint32_t value)
{
    return _mm_set1_epi32(static_cast<int>(value));
}

// Twelve bytes (of the sixteen given) to sixteen characters.
ORNWICK_BASE64_SSSE3 __m128i EncodeBlock(__m128i in)
{
    const __m128i groups = _mm_shuffle_epi8(in, _mm_setr_epi8(ORNWICK_BASE64_SPREAD));
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(groups, Set32(Base64SpreadHigh)), Set32(Base64SpreadHighShift));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(groups, Set32(Base64SpreadLow)), Set32(Base64SpreadLowShift));
    const __m128i values = _mm_or_si128(high, low);

    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    return _mm_add_epi8(values, _mm_shuffle_epi8(_mm_setr_epi8(ORNWICK_BASE64_OFFSETS), range));
}

// Sixteen characters to their values, 0 for those outside the alphabet.
ORNWICK_BASE64_SSSE3 __m128i Values(__m128i in)
{
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i lowTable = _mm_setr_epi8(ORNWICK_BASE64_LOW_NIBBLE_CLASSES);
    const __m128i highTable = _mm_setr_epi8(ORNWICK_BASE64_HIGH_NIBBLE_CLASSES);
    const __m128i classes
        = _mm_and_si128(_mm_shuffle_epi8(lowTable, _mm_and_si128(in, nibble)), _mm_shuffle_epi8(highTable, high));
    const __m128i inAlphabet = _mm_cmpeq_epi8(classes, _mm_setzero_si128());
    const __m128i roll = _mm_add_epi8(_mm_cmpeq_epi8(in, _mm_set1_epi8('/')), high);
    const __m128i rolls = _mm_setr_epi8(ORNWICK_BASE64_ROLLS);
    return _mm_and_si128(_mm_add_epi8(in, _mm_shuffle_epi8(rolls, roll)), inAlphabet);
}

// Sixteen values to twelve bytes, in the low twelve of the vector.
ORNWICK_BASE64_SSSE3 __m128i Pack(__m128i values)
{
    const __m128i pairs = _mm_maddubs_epi16(values, Set32(Base64MergePairs));
    const __m128i quads = _mm_madd_epi16(pairs, Set32(Base64MergeQuads));
    return _mm_shuffle_epi8(quads, _mm_setr_epi8(ORNWICK_BASE64_PACK));
}

// From byte i, 12 bytes a step while the step's 16-byte load fits; text
// is where group i / 3 goes. Returns the byte it stopped at.
ORNWICK_BASE64_SSSE3 std::uint32_t EncodeSteps(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t i,
                                                char* text)
{
    for (; count - i >= 16; i += 12, text += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text), EncodeBlock(in));
    }
    return i;
}

// From character i, 16 characters a step while they fit and hold no "=";
// bytes is where group i / 4 goes. Returns the character it stopped at.
ORNWICK_BASE64_SSSE3 std::uint32_t DecodeSteps(const char* text, std::uint32_t length, std::uint32_t i,
                                                std::uint8_t* bytes)
{
    for (; length - i >= 16; i += 16, bytes += 12) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(in, _mm_set1_epi8(Base64Pad))) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), Pack(Values(in)));
    }
    return i;
}

} // namespace base64_ssse3

#endif
