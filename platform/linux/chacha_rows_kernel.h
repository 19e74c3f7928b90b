// The row-wise rounds that every path of chacha_rows.h shares, written once
// against a path's operations. Included only by the paths' files, each
// compiled for its own instructions: everything here has internal linkage,
// so no copy built for one path's instructions is shared with another.
//
// A path's Ops give a Row (one 128-bit lane a block) and, on it: Add, Xor,
// Rot16, Rot12, Rot8 and Rot7 on each 32-bit word; Left1, Left2, Left3,
// which turn the words of each lane left by as many places; Lanes16, sixteen
// bytes in every lane; Counters, the fourth row of blocks counter on, one a
// lane; Store, the first blocks of the lanes, and Lanes, how many there are.
#pragma once

#if defined(__x86_64__)
#include "platform/linux/chacha_rows_paths.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#define ORNWICK_CHACHA_INLINE __attribute__((always_inline)) inline

namespace {

template <class Ops>
struct Rows {
    typename Ops::Row a, b, c, d;
};

// The four quarter-rounds of the columns, or of the diagonals once they
// are turned into columns.
template <class Ops>
ORNWICK_CHACHA_INLINE void QuarterRounds(Rows<Ops>& s)
{
    s.a = Ops::Add(s.a, s.b);
    s.d = Ops::Rot16(Ops::Xor(s.d, s.a));
    s.c = Ops::Add(s.c, s.d);
    s.b = Ops::Rot12(Ops::Xor(s.b, s.c));
    s.a = Ops::Add(s.a, s.b);
    s.d = Ops::Rot8(Ops::Xor(s.d, s.a));
    s.c = Ops::Add(s.c, s.d);
    s.b = Ops::Rot7(Ops::Xor(s.b, s.c));
}

template <class Ops>
ORNWICK_CHACHA_INLINE void DiagonalsToColumns(Rows<Ops>& s)
{
    s.b = Ops::Left1(s.b);
    s.c = Ops::Left2(s.c);
    s.d = Ops::Left3(s.d);
}

template <class Ops>
ORNWICK_CHACHA_INLINE void ColumnsBack(Rows<Ops>& s)
{
    s.b = Ops::Left3(s.b);
    s.c = Ops::Left2(s.c);
    s.d = Ops::Left1(s.d);
}

constexpr int DoubleRounds = 10;

template <class Ops>
ORNWICK_CHACHA_INLINE void Rounds(Rows<Ops>& s)
{
    for (int i = 0; i < DoubleRounds; ++i) {
        QuarterRounds(s);
        DiagonalsToColumns(s);
        QuarterRounds(s);
        ColumnsBack(s);
    }
}

// Two states side by side: each round of one is a chain of dependent steps,
// and the other's steps fill its gaps.
template <class Ops>
ORNWICK_CHACHA_INLINE void Rounds(Rows<Ops>& s, Rows<Ops>& t)
{
    for (int i = 0; i < DoubleRounds; ++i) {
        QuarterRounds(s);
        QuarterRounds(t);
        DiagonalsToColumns(s);
        DiagonalsToColumns(t);
        QuarterRounds(s);
        QuarterRounds(t);
        ColumnsBack(s);
        ColumnsBack(t);
    }
}

// "expand 32-byte k"
constexpr std::uint8_t Sigma[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '3', '2', '-', 'b', 'y', 't', 'e', ' ', 'k'};

// A block's words after the rounds: the state plus what it started from.
template <class Ops>
ORNWICK_CHACHA_INLINE void AddStart(Rows<Ops>& s, const Rows<Ops>& start)
{
    s.a = Ops::Add(s.a, start.a);
    s.b = Ops::Add(s.b, start.b);
    s.c = Ops::Add(s.c, start.c);
    s.d = Ops::Add(s.d, start.d);
}

template <class Ops>
ORNWICK_CHACHA_INLINE void KeystreamBlocks(std::uint8_t* out, std::size_t blocks, const std::uint8_t nonce[12],
                                           std::uint32_t counter, const std::uint8_t key[32])
{
    constexpr std::size_t Lanes = Ops::Lanes;
    Rows<Ops> start{Ops::Lanes16(Sigma), Ops::Lanes16(key), Ops::Lanes16(key + 16), Ops::Counters(counter, nonce)};
    while (blocks > Lanes) {
        Rows<Ops> next = start;
        next.d = Ops::Counters(counter + static_cast<std::uint32_t>(Lanes), nonce);
        Rows<Ops> s = start;
        Rows<Ops> t = next;
        Rounds(s, t);
        AddStart(s, start);
        AddStart(t, next);
        const std::size_t second = blocks - Lanes < Lanes ? blocks - Lanes : Lanes;
        Ops::Store(out, Lanes, s);
        Ops::Store(out + 64 * Lanes, second, t);
        out += 64 * (Lanes + second);
        blocks -= Lanes + second;
        counter += static_cast<std::uint32_t>(2 * Lanes);
        start.d = Ops::Counters(counter, nonce);
    }
    if (blocks != 0) {
        Rows<Ops> s = start;
        Rounds(s);
        AddStart(s, start);
        Ops::Store(out, blocks, s);
    }
}

// What every 128-bit path shares; a path adds its rotations.
struct XmmOps {
    using Row = __m128i;
    static constexpr std::size_t Lanes = 1;
    static ORNWICK_CHACHA_INLINE Row Add(Row x, Row y) { return _mm_add_epi32(x, y); }
    static ORNWICK_CHACHA_INLINE Row Xor(Row x, Row y) { return _mm_xor_si128(x, y); }
    template <int Bits>
    static ORNWICK_CHACHA_INLINE Row Shifted(Row x)
    {
        return _mm_or_si128(_mm_slli_epi32(x, Bits), _mm_srli_epi32(x, 32 - Bits));
    }
    static ORNWICK_CHACHA_INLINE Row Left1(Row x) { return _mm_shuffle_epi32(x, 0x39); }
    static ORNWICK_CHACHA_INLINE Row Left2(Row x) { return _mm_shuffle_epi32(x, 0x4E); }
    static ORNWICK_CHACHA_INLINE Row Left3(Row x) { return _mm_shuffle_epi32(x, 0x93); }
    static ORNWICK_CHACHA_INLINE Row Lanes16(const std::uint8_t* bytes)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    }
    static ORNWICK_CHACHA_INLINE Row Counters(std::uint32_t counter, const std::uint8_t nonce[12])
    {
        std::int32_t words[3];
        std::memcpy(words, nonce, sizeof words);
        return _mm_setr_epi32(static_cast<std::int32_t>(counter), words[0], words[1], words[2]);
    }
    static ORNWICK_CHACHA_INLINE void StoreRow(std::uint8_t* out, Row x)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
    }
    template <class Ops>
    static ORNWICK_CHACHA_INLINE void Store(std::uint8_t* out, std::size_t, const Rows<Ops>& s)
    {
        StoreRow(out, s.a);
        StoreRow(out + 16, s.b);
        StoreRow(out + 32, s.c);
        StoreRow(out + 48, s.d);
    }
};

#ifdef __AVX2__
// What every 256-bit path shares: two blocks, one a lane.
struct YmmOps {
    using Row = __m256i;
    static constexpr std::size_t Lanes = 2;
    static ORNWICK_CHACHA_INLINE Row Add(Row x, Row y) { return _mm256_add_epi32(x, y); }
    static ORNWICK_CHACHA_INLINE Row Xor(Row x, Row y) { return _mm256_xor_si256(x, y); }
    template <int Bits>
    static ORNWICK_CHACHA_INLINE Row Shifted(Row x)
    {
        return _mm256_or_si256(_mm256_slli_epi32(x, Bits), _mm256_srli_epi32(x, 32 - Bits));
    }
    static ORNWICK_CHACHA_INLINE Row Left1(Row x) { return _mm256_shuffle_epi32(x, 0x39); }
    static ORNWICK_CHACHA_INLINE Row Left2(Row x) { return _mm256_shuffle_epi32(x, 0x4E); }
    static ORNWICK_CHACHA_INLINE Row Left3(Row x) { return _mm256_shuffle_epi32(x, 0x93); }
    static ORNWICK_CHACHA_INLINE Row Lanes16(const std::uint8_t* bytes)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    }
    static ORNWICK_CHACHA_INLINE Row Counters(std::uint32_t counter, const std::uint8_t nonce[12])
    {
        std::int32_t words[3];
        std::memcpy(words, nonce, sizeof words);
        return _mm256_setr_epi32(static_cast<std::int32_t>(counter), words[0], words[1], words[2],
                                 static_cast<std::int32_t>(counter + 1), words[0], words[1], words[2]);
    }
    // The low lanes hold the first block, the high lanes the second.
    template <class Ops>
    static ORNWICK_CHACHA_INLINE void Store(std::uint8_t* out, std::size_t blocks, const Rows<Ops>& s)
    {
        auto* at = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(at, _mm256_permute2x128_si256(s.a, s.b, 0x20));
        _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(s.c, s.d, 0x20));
        if (blocks < 2)
            return;
        _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(s.a, s.b, 0x31));
        _mm256_storeu_si256(at + 3, _mm256_permute2x128_si256(s.c, s.d, 0x31));
    }
};
#endif

} // namespace

// A path's function (chacha_rows_paths.h): its blocks on BlockOps.
#define ORNWICK_CHACHA_ROW_PATH_FUNCTIONS(Name, BlockOps)                                                  \
    void ChaCha20RowBlocks##Name(std::uint8_t* out, std::size_t blocks, const std::uint8_t nonce[12],                  \
                                 std::uint32_t counter, const std::uint8_t key[32])                                    \
    {                                                                                                                  \
        KeystreamBlocks<BlockOps>(out, blocks, nonce, counter, key);                                                   \
    }

#endif
