// ChaCha20's block function computed row-wise: a block's
// sixteen words in four vector registers, the four quarter-rounds of a round
// side by side, two blocks at a time in one register or in two interleaved
// chains. For the few blocks a short text needs this takes a fraction of the
// instructions and time of libsodium's stream, whose vector code makes four
// or eight blocks at a time and what is left one by one, each single block
// costing about as much as four. The bytes are those libsodium's
// crypto_stream_chacha20_ietf gives. (A subkey's HChaCha20 stays libsodium's
// scalar one: row-wise it took half the instructions, but one block alone is
// a single chain of dependent vector steps, longer in time on the processor
// this was measured on.)
//
// x86-64 only: SSE2, which every such processor has, and AVX2 or AVX-512VL
// where the processor and its system run them, found on the first call and
// kept. Elsewhere no path runs and the callers keep libsodium's.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ChaChaRowPath : std::uint8_t {
    None, // no row-wise path on this processor
    Sse2, // shifts for every rotation
    Avx2, // two blocks in one register, byte shuffles for 16 and 8
    Avx512, // as AVX2, each rotation one instruction (AVX-512VL)
};
inline constexpr ChaChaRowPath ChaChaRowPaths[] = {ChaChaRowPath::Sse2, ChaChaRowPath::Avx2, ChaChaRowPath::Avx512};

// Whether this processor and its system run the path.
bool ChaChaRowPathRuns(ChaChaRowPath path);

// The fastest path that runs here, None where none does.
ChaChaRowPath ChaChaFastestRowPath();

// The most blocks one call draws: two chains of two. More would be a
// second pair of chains after the first, longer in time than libsodium's
// eight blocks at once.
inline constexpr std::size_t ChaChaRowMostBlocks = 4;

// blocks (1 to ChaChaRowMostBlocks) 64-byte blocks of ChaCha20-IETF's
// keystream from block counter on, to out; on a path that runs.
void ChaCha20RowBlocks(ChaChaRowPath path, std::uint8_t* out, std::size_t blocks, const std::uint8_t nonce[12],
                       std::uint32_t counter, const std::uint8_t key[32]);
