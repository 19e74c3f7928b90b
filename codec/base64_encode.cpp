#include "codec/base64.h"

#include "codec/base64_paths.h"
#include "codec/base64_tables.h"
#include "codec/base64_vector.h"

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

// The groups from byte i on, and the zero byte after them; out is where
// group i / 3 goes. Eight groups at a time while their last eight-byte load
// stays inside the input, then two, then one; the count never goes below i.
void EncodeRest(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t i, char* out)
{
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
}

// The bytes the path's vector kernel encodes from the start.
// Where there is no kernel only path is read.
std::uint32_t EncodeBulk(Base64Path path, [[maybe_unused]] const std::uint8_t* bytes,
                         [[maybe_unused]] std::uint32_t count, [[maybe_unused]] char* text)
{
    switch (path) {
#ifdef ORNWICK_BASE64_X86
    case Base64Path::Avx2:
        return Base64EncodeBulkAvx2(bytes, count, text);
    case Base64Path::Ssse3:
        return Base64EncodeBulkSsse3(bytes, count, text);
#elif defined(ORNWICK_BASE64_NEON)
    case Base64Path::Neon:
        return Base64EncodeBulkNeon(bytes, count, text);
#endif
    default:
        return 0;
    }
}

// Inlined in both entry points, so that a short input's scalar path is
// compiled as if there were no other.
__attribute__((always_inline)) inline char* EncodeOn(Base64Path path, const std::uint8_t* bytes, std::uint32_t count)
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

    const std::uint32_t done = EncodeBulk(path, bytes, count, text);
    EncodeRest(bytes, count, done, text + static_cast<std::size_t>(done / 3) * 4);
    return text;
}

} // namespace

char* Base64EncodeOn(Base64Path path, const std::uint8_t* bytes, std::uint32_t count)
{
    return EncodeOn(path, bytes, count);
}

char* Base64Encode(const std::uint8_t* bytes, std::uint32_t count)
{
    if (count < Base64EncodeVectorLeast)
        return EncodeOn(Base64Path::Scalar, bytes, count);
    return EncodeOn(Base64FastestPath(), bytes, count);
}
