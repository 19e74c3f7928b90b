#include "codec/base64.h"

#include "codec/base64_tables.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Eight bytes as one big-endian number: the compiler makes it one load.
inline std::uint64_t LoadBe64(const std::uint8_t* in)
{
    return static_cast<std::uint64_t>(in[0]) << 56 | static_cast<std::uint64_t>(in[1]) << 48
        | static_cast<std::uint64_t>(in[2]) << 40 | static_cast<std::uint64_t>(in[3]) << 32
        | static_cast<std::uint64_t>(in[4]) << 24 | static_cast<std::uint64_t>(in[5]) << 16
        | static_cast<std::uint64_t>(in[6]) << 8 | static_cast<std::uint64_t>(in[7]);
}

inline void PutPair(char* out, std::uint32_t twelveBits)
{
    std::memcpy(out, Base64EncodePairs[twelveBits].data(), 2);
}

// Two groups, six bytes to eight characters. Reads eight bytes: the caller
// makes sure the last two exist.
inline void EncodeTwoGroups(const std::uint8_t* in, char* out)
{
    const std::uint64_t bits = LoadBe64(in);
    PutPair(out, static_cast<std::uint32_t>(bits >> 52));
    PutPair(out + 2, static_cast<std::uint32_t>(bits >> 40) & 0xFFF);
    PutPair(out + 4, static_cast<std::uint32_t>(bits >> 28) & 0xFFF);
    PutPair(out + 6, static_cast<std::uint32_t>(bits >> 16) & 0xFFF);
}

inline void EncodeGroup(const std::uint8_t* in, char* out)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(in[0]) << 16 | static_cast<std::uint32_t>(in[1]) << 8 | in[2];
    PutPair(out, bits >> 12);
    PutPair(out + 2, bits & 0xFFF);
}

} // namespace

char* Base64Encode(const std::uint8_t* bytes, std::uint32_t count)
{
    // 4 * ceil(n / 3) + 1 exceeds 32 bits for large n, so size it in 64 bits and
    // treat a size the platform can't address as an allocation failure.
    const std::uint64_t groups = (static_cast<std::uint64_t>(count) + 2) / 3;
    const std::uint64_t size = groups * 4 + 1;
    if (size > std::numeric_limits<std::size_t>::max())
        return nullptr;

    char* text = static_cast<char*>(::operator new(static_cast<std::size_t>(size), std::nothrow));
    if (text == nullptr)
        return nullptr;

    // Eight groups at a time while their last eight-byte load stays inside
    // the input, then two, then one; the count never goes below i.
    char* out = text;
    std::uint32_t i = 0;
    for (; count - i >= 26; i += 24, out += 32) {
        EncodeTwoGroups(bytes + i, out);
        EncodeTwoGroups(bytes + i + 6, out + 8);
        EncodeTwoGroups(bytes + i + 12, out + 16);
        EncodeTwoGroups(bytes + i + 18, out + 24);
    }
    for (; count - i >= 8; i += 6, out += 8)
        EncodeTwoGroups(bytes + i, out);
    for (; count - i >= 3; i += 3, out += 4)
        EncodeGroup(bytes + i, out);

    if (i < count) {
        const std::uint32_t x = bytes[i];
        const bool hasSecond = count - i == 2;
        const std::uint32_t y = hasSecond ? bytes[i + 1] : 0;
        out[0] = Base64Alphabet[x >> 2];
        out[1] = Base64Alphabet[((x & 0x03) << 4) | (y >> 4)];
        out[2] = hasSecond ? Base64Alphabet[(y & 0x0F) << 2] : Base64Pad;
        out[3] = Base64Pad;
        out += 4;
    }
    *out = '\0';
    return text;
}
