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
// Blobs already sealed must keep opening: this layout never changes, a new
// one takes a new version.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t SealedBlobTag[4] = {'O', 'R', 'N', 1};
inline constexpr std::uint32_t SealedBlobHeaderBytes = 8;
inline constexpr std::uint32_t SealedBlobNonceBytes = 24;
inline constexpr std::uint32_t SealedBlobMacBytes = 16;

// The bytes of the header (tag, units, description) for a description of
// that many units; 64 bits wide, so that no count of units overflows it.
constexpr std::uint64_t SealedBlobHeaderBytesFor(std::uint64_t units)
{
    return SealedBlobHeaderBytes + 2 * units;
}

// Writes the header for the first units of description to header, which
// holds SealedBlobHeaderBytesFor(units) bytes.
void WriteSealedBlobHeader(std::uint8_t* header, const char16_t* description, std::uint32_t units);

// A blob's parts, pointing into it.
struct SealedBlobParts {
    const std::uint8_t* header; // the blob's start, and the associated data
    std::size_t headerBytes;
    std::uint32_t units; // of the description
    const std::uint8_t* nonce;
    const std::uint8_t* sealed; // the ciphertext and its tag
    std::size_t sealedBytes; // at least SealedBlobMacBytes
};

// False, leaving parts as they were, when blob doesn't bear this format's
// tag or is too short for the header it states, a nonce and a tag.
bool ParseSealedBlob(const std::uint8_t* blob, std::size_t blobBytes, SealedBlobParts* parts);

// Writes a parsed blob's description and a terminating zero to description,
// which holds parts.units + 1 units.
void ReadSealedBlobDescription(const SealedBlobParts& parts, char16_t* description);
