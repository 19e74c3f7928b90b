// Poly1305 of a whole input in one call, byte for byte what libsodium's
// crypto_onetimeauth_poly1305 gives: 64-bit limbs of 44, 44 and 42 bits and
// one 16-byte block a step, in constant time (no branch or index on the key
// or the input's bytes). For a short input this takes about a third of the
// instructions of libsodium's SSE2 code, whose set-up pays for its steps of
// many blocks at once; for a long one libsodium's is the faster.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t Poly1305KeyBytes = 32;
inline constexpr std::size_t Poly1305TagBytes = 16;

void Poly1305(std::uint8_t tag[Poly1305TagBytes], const std::uint8_t* in, std::size_t bytes,
              const std::uint8_t key[Poly1305KeyBytes]);
