// The AVX2 kernels: 24 bytes to 32 characters and back a step, each 128-bit
// half doing what an SSSE3 step does; SSSE3 steps, inlined, take the last
// 16 that a 32-byte load would not fit.
#include "codec/base64_ssse3_steps.h"

#ifdef ORNWICK_BASE64_X86

#define ORNWICK_BASE64_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace {

ORNWICK_BASE64_AVX2 __m256i Set32(std::uint32_t value)
{
    return _mm256_set1_epi32(static_cast<int>(value));
}

// The same sixteen bytes in both halves, for the in-half shuffles.
#define ORNWICK_BASE64_BOTH_HALVES(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

// Twelve bytes of each half to sixteen characters.
ORNWICK_BASE64_AVX2 __m256i EncodeBlock(__m256i in)
{
    const __m256i groups = _mm256_shuffle_epi8(in, ORNWICK_BASE64_BOTH_HALVES(ORNWICK_BASE64_SPREAD));
    const __m256i high
        = _mm256_mulhi_epu16(_mm256_and_si256(groups, Set32(Base64SpreadHigh)), Set32(Base64SpreadHighShift));
    const __m256i low
        = _mm256_mullo_epi16(_mm256_and_si256(groups, Set32(Base64SpreadLow)), Set32(Base64SpreadLowShift));
    const __m256i values = _mm256_or_si256(high, low);

    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(ORNWICK_BASE64_BOTH_HALVES(ORNWICK_BASE64_OFFSETS), range));
}

// Thirty-two characters to their values, 0 for those outside the alphabet.
ORNWICK_BASE64_AVX2 __m256i Values(__m256i in)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i lowTable = ORNWICK_BASE64_BOTH_HALVES(ORNWICK_BASE64_LOW_NIBBLE_CLASSES);
    const __m256i highTable = ORNWICK_BASE64_BOTH_HALVES(ORNWICK_BASE64_HIGH_NIBBLE_CLASSES);
    const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(lowTable, _mm256_and_si256(in, nibble)),
                                             _mm256_shuffle_epi8(highTable, high));
    const __m256i inAlphabet = _mm256_cmpeq_epi8(classes, _mm256_setzero_si256());
    const __m256i roll = _mm256_add_epi8(_mm256_cmpeq_epi8(in, _mm256_set1_epi8('/')), high);
    const __m256i rolls = ORNWICK_BASE64_BOTH_HALVES(ORNWICK_BASE64_ROLLS);
    return _mm256_and_si256(_mm256_add_epi8(in, _mm256_shuffle_epi8(rolls, roll)), inAlphabet);
}

// Thirty-two values to twenty-four bytes, in the low 24 of the vector.
ORNWICK_BASE64_AVX2 __m256i Pack(__m256i values)
{
    const __m256i pairs = _mm256_maddubs_epi16(values, Set32(Base64MergePairs));
    const __m256i quads = _mm256_madd_epi16(pairs, Set32(Base64MergeQuads));
    const __m256i halves = _mm256_shuffle_epi8(quads, ORNWICK_BASE64_BOTH_HALVES(ORNWICK_BASE64_PACK));
    return _mm256_permutevar8x32_epi32(halves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

} // namespace

__attribute__((target("avx2"))) ORNWICK_BASE64_ALIGN_STACK std::uint32_t
Base64EncodeBulkAvx2(const std::uint8_t* bytes, std::uint32_t count, char* text)
{
    // Two 16-byte loads, 12 bytes apart, so that no load starts before the
    // input or ends past it.
    std::uint32_t i = 0;
    for (; count - i >= 28; i += 24, text += 32) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 12));
        const __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(text), EncodeBlock(in));
    }
    return base64_ssse3::EncodeSteps(bytes, count, i, text);
}

__attribute__((target("avx2"))) ORNWICK_BASE64_ALIGN_STACK std::uint32_t
Base64DecodeBulkAvx2(const char* text, std::uint32_t length, std::uint8_t* bytes)
{
    std::uint32_t i = 0;
    for (; length - i >= 32; i += 32, bytes += 24) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, _mm256_set1_epi8(Base64Pad))) != 0)
            break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), Pack(Values(in)));
    }
    return base64_ssse3::DecodeSteps(text, length, i, bytes);
}

#endif
