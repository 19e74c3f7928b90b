#include "codec/base64.h"

#include "codec/base64_tables.h"

#include <cstddef>
#include <limits>
#include <new>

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

    char* out = text;
    std::uint32_t i = 0;
    for (; count - i >= 3; i += 3) {
        const std::uint32_t x = bytes[i], y = bytes[i + 1], z = bytes[i + 2];
        out[0] = Base64Alphabet[x >> 2];
        out[1] = Base64Alphabet[((x & 0x03) << 4) | (y >> 4)];
        out[2] = Base64Alphabet[((y & 0x0F) << 2) | (z >> 6)];
        out[3] = Base64Alphabet[z & 0x3F];
        out += 4;
    }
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
