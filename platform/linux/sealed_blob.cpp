// The blob format of sealed_blob.h: its header written and read back.
#include "platform/linux/sealed_blob.h"

#include <cstring>

namespace {

void StoreLE32(std::uint8_t* out, std::uint32_t value)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The machine's own order: one store.
    std::memcpy(out, &value, sizeof value);
#else
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
#endif
}

std::uint32_t LoadLE32(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8
        | static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

} // namespace

void WriteSealedBlobHeader(std::uint8_t* header, const char16_t* description, std::uint32_t units)
{
    std::memcpy(header, SealedBlobTag, sizeof SealedBlobTag);
    StoreLE32(header + 4, units);
    for (std::uint32_t i = 0; i < units; ++i) {
        header[SealedBlobHeaderBytes + 2 * i] = static_cast<std::uint8_t>(description[i]);
        header[SealedBlobHeaderBytes + 2 * i + 1] = static_cast<std::uint8_t>(description[i] >> 8);
    }
}

bool ParseSealedBlob(const std::uint8_t* blob, std::size_t blobBytes, SealedBlobParts* parts)
{
    constexpr std::uint64_t trailerBytes = SealedBlobNonceBytes + SealedBlobMacBytes;
    if (blobBytes < SealedBlobHeaderBytes + trailerBytes
        || std::memcmp(blob, SealedBlobTag, sizeof SealedBlobTag) != 0)
        return false;
    const std::uint32_t units = LoadLE32(blob + 4);
    const std::uint64_t headerBytes = SealedBlobHeaderBytesFor(units);
    if (blobBytes < headerBytes + trailerBytes)
        return false;
    parts->header = blob;
    parts->headerBytes = static_cast<std::size_t>(headerBytes);
    parts->units = units;
    parts->nonce = blob + headerBytes;
    parts->sealed = parts->nonce + SealedBlobNonceBytes;
    parts->sealedBytes = blobBytes - parts->headerBytes - SealedBlobNonceBytes;
    return true;
}

void ReadSealedBlobDescription(const SealedBlobParts& parts, char16_t* description)
{
    const std::uint8_t* in = parts.header + SealedBlobHeaderBytes;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The blob's order is the machine's own.
    std::memcpy(description, in, 2 * static_cast<std::size_t>(parts.units));
#else
    for (std::uint32_t i = 0; i < parts.units; ++i)
        description[i] = static_cast<char16_t>(in[2 * i] | in[2 * i + 1] << 8);
#endif
    description[parts.units] = 0;
}
