// The vector kernels: each does the bulk of an input from its start and
// returns how far it got; the scalar code takes over from there. They load
// only whole vectors that lie inside the input.
#pragma once

#include <cstdint>

// Below these the kernels' first steps cost more than they save, so
// Base64Encode and Base64Decode give shorter inputs to the scalar code alone:
// one AVX2 step's bytes, and its characters.
inline constexpr std::uint32_t Base64EncodeVectorLeast = 28;
inline constexpr std::uint32_t Base64DecodeVectorLeast = 32;

#if defined(__x86_64__) || defined(__i386__)
#define ORNWICK_BASE64_X86 1

// Encode whole groups of three bytes while the next load stays inside the
// count; return the bytes taken, a multiple of 3, having written 4 characters
// for every 3 of them and nothing more.
std::uint32_t Base64EncodeBulkSsse3(const std::uint8_t* bytes, std::uint32_t count, char* text);
std::uint32_t Base64EncodeBulkAvx2(const std::uint8_t* bytes, std::uint32_t count, char* text);

// Decode whole groups of four characters, a block at a time, until a block
// holds "=" or the next would pass the length; return the characters taken,
// a multiple of 4, having written 3 bytes for every 4 of them. A block's
// store runs past its bytes, up to as many bytes as it had characters, so
// it stays within the length + 1 bytes of the result; the scalar code
// overwrites the excess.
std::uint32_t Base64DecodeBulkSsse3(const char* text, std::uint32_t length, std::uint8_t* bytes);
std::uint32_t Base64DecodeBulkAvx2(const char* text, std::uint32_t length, std::uint8_t* bytes);

#elif defined(__aarch64__)
// Advanced SIMD is part of every AArch64 processor: no run-time check. As
// above, but the stores end exactly at the bytes or characters written.
#define ORNWICK_BASE64_NEON 1
std::uint32_t Base64EncodeBulkNeon(const std::uint8_t* bytes, std::uint32_t count, char* text);
std::uint32_t Base64DecodeBulkNeon(const char* text, std::uint32_t length, std::uint8_t* bytes);
#endif
