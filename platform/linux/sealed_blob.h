// Layout of a blob sealed by the Linux sealing layer, all integers little-endian:
//
//   tag           4 bytes   "ORN" and the format version 1
//   units         4 bytes   length of the description in UTF-16 code units
//   description   2 * units UTF-16LE, no terminator
//   nonce         24 bytes  XChaCha20-Poly1305, unique per seal (nonce.h)
//   sealed        n + 16    the ciphertext of the n data bytes and its tag
//
// Everything before the nonce is authenticated as associated data, so a
// changed description fails to open just as a changed ciphertext does.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t SealedBlobTag[4] = {'O', 'R', 'N', 1};
inline constexpr std::uint32_t SealedBlobHeaderBytes = 8;
inline constexpr std::uint32_t SealedBlobNonceBytes = 24;
inline constexpr std::uint32_t SealedBlobMacBytes = 16;
