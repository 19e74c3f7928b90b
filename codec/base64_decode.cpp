#include "codec/base64.h"

#include "codec/base64_paths.h"
#include "codec/base64_tables.h"
#include "codec/base64_vector.h"

#include <cstddef>
#include <limits>
#include <new>

namespace {

std::uint32_t Value(char ch)
{
    return static_cast<std::uint32_t>(Base64DecodeTable[static_cast<unsigned char>(ch)]);
}

inline std::uint32_t Byte(char ch)
{
    return static_cast<unsigned char>(ch);
}

// A full group of four characters as its three bytes in little-endian order,
// with Base64PadMark set when "=" stands third or fourth. The compiler makes
// the character reads one load.
inline std::uint32_t DecodeGroup(const char* group)
{
    const std::uint32_t chars = Byte(group[0]) | Byte(group[1]) << 8 | Byte(group[2]) << 16 | Byte(group[3]) << 24;
    return Base64DecodeShifted[0][chars & 0xFF] | Base64DecodeShifted[1][(chars >> 8) & 0xFF]
        | Base64DecodeShifted[2][(chars >> 16) & 0xFF] | Base64DecodeShifted[3][chars >> 24];
}

// Stores a group's three bytes and one spare, which the next group, the
// rest of the text or the final zero byte overwrites. The compiler makes it
// one store.
inline void PutGroup(std::uint8_t* out, std::uint32_t bytes)
{
    out[0] = static_cast<std::uint8_t>(bytes);
    out[1] = static_cast<std::uint8_t>(bytes >> 8);
    out[2] = static_cast<std::uint8_t>(bytes >> 16);
    out[3] = static_cast<std::uint8_t>(bytes >> 24);
}

// The text from character i on, by the rules character for character: short
// last groups and "=" are met here. k bytes are already out; returns the count.
std::uint32_t DecodeRest(const char* text, std::uint32_t length, std::uint32_t i, std::uint8_t* bytes, std::uint32_t k)
{
    for (; i < length; i += 4) {
        const std::uint32_t left = length - i;
        const std::uint32_t a = Value(text[i]);
        const std::uint32_t b = left > 1 ? Value(text[i + 1]) : 0;
        bytes[k++] = static_cast<std::uint8_t>((a << 2) | (b >> 4));

        if (left <= 2 || text[i + 2] == Base64Pad)
            break;
        const std::uint32_t d = Value(text[i + 2]);
        bytes[k++] = static_cast<std::uint8_t>(((b & 0x0F) << 4) | (d >> 2));

        if (left <= 3 || text[i + 3] == Base64Pad)
            break;
        const std::uint32_t e = Value(text[i + 3]);
        bytes[k++] = static_cast<std::uint8_t>(((d & 0x03) << 6) | e);
    }
    return k;
}

// The characters the path's vector kernel decodes from the start.
// Where there is no kernel only path is read.
std::uint32_t DecodeBulk(Base64Path path, [[maybe_unused]] const char* text, [[maybe_unused]] std::uint32_t length,
                         [[maybe_unused]] std::uint8_t* bytes)
{
    switch (path) {
#ifdef ORNWICK_BASE64_X86
    case Base64Path::Avx2:
        return Base64DecodeBulkAvx2(text, length, bytes);
    case Base64Path::Ssse3:
        return Base64DecodeBulkSsse3(text, length, bytes);
#elif defined(ORNWICK_BASE64_NEON)
    case Base64Path::Neon:
        return Base64DecodeBulkNeon(text, length, bytes);
#endif
    default:
        return 0;
    }
}

// Inlined in both entry points, so that a short text's scalar path is
// compiled as if there were no other.
__attribute__((always_inline)) inline std::uint8_t* DecodeOn(Base64Path path, const char* text, std::uint32_t length,
                                                             std::uint32_t* count)
{
    *count = 0;

    // No group yields more bytes than it holds characters, so length + 1
    // bytes always hold the result and its zero byte.
    const std::uint64_t size = static_cast<std::uint64_t>(length) + 1;
    if (size > std::numeric_limits<std::size_t>::max())
        return nullptr;
    std::uint8_t* bytes = static_cast<std::uint8_t*>(::operator new(static_cast<std::size_t>(size), std::nothrow));
    if (bytes == nullptr)
        return nullptr;

    // The vector kernel's blocks, then full groups, four at a time and then
    // one, until a group holds "=" in its third or fourth place; that group
    // and the rest go by the rules. The four bytes stored for a group at
    // character i end at 3i/4 + 4, within the length + 1 bytes since
    // i + 4 <= length.
    std::uint32_t i = DecodeBulk(path, text, length, bytes);
    std::uint32_t k = i / 4 * 3;
    for (; length - i >= 16; i += 16, k += 12) {
        const std::uint32_t g0 = DecodeGroup(text + i);
        const std::uint32_t g1 = DecodeGroup(text + i + 4);
        const std::uint32_t g2 = DecodeGroup(text + i + 8);
        const std::uint32_t g3 = DecodeGroup(text + i + 12);
        if (((g0 | g1 | g2 | g3) & Base64PadMark) != 0)
            break;
        PutGroup(bytes + k, g0);
        PutGroup(bytes + k + 3, g1);
        PutGroup(bytes + k + 6, g2);
        PutGroup(bytes + k + 9, g3);
    }
    for (; length - i >= 4; i += 4, k += 3) {
        const std::uint32_t group = DecodeGroup(text + i);
        if ((group & Base64PadMark) != 0)
            break;
        PutGroup(bytes + k, group);
    }
    k = DecodeRest(text, length, i, bytes, k);

    bytes[k] = 0;
    *count = k;
    return bytes;
}

} // namespace

std::uint8_t* Base64DecodeOn(Base64Path path, const char* text, std::uint32_t length, std::uint32_t* count)
{
    return DecodeOn(path, text, length, count);
}

std::uint8_t* Base64Decode(const char* text, std::uint32_t length, std::uint32_t* count)
{
    if (length < Base64DecodeVectorLeast)
        return DecodeOn(Base64Path::Scalar, text, length, count);
    return DecodeOn(Base64FastestPath(), text, length, count);
}
