// Each x86-64 path of chacha_rows.h, in a file of its own compiled for its
// instructions; chacha_rows.cpp calls the one that runs.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#define ORNWICK_CHACHA_ROWS_X86 1

#define ORNWICK_CHACHA_ROW_PATH(Name)                                                                                  \
    void ChaCha20RowBlocks##Name(std::uint8_t* out, std::size_t blocks, const std::uint8_t nonce[12],                  \
                                 std::uint32_t counter, const std::uint8_t key[32]);
ORNWICK_CHACHA_ROW_PATH(Sse2)
ORNWICK_CHACHA_ROW_PATH(Avx2)
ORNWICK_CHACHA_ROW_PATH(Avx512)
#undef ORNWICK_CHACHA_ROW_PATH
#endif
