#include "codec/base64.h"

#include "codec/base64_tables.h"

#include <cstddef>
#include <limits>
#include <new>

namespace {

std::uint32_t Value(char ch)
{
    return static_cast<std::uint32_t>(Base64DecodeTable[static_cast<unsigned char>(ch)]);
}

} // namespace

std::uint8_t* Base64Decode(const char* text, std::uint32_t length, std::uint32_t* count)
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

    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < length; i += 4) {
        const std::uint32_t left = length - i;
        const std::uint32_t a = Value(text[i]);
        const std::uint32_t b = left > 1 ? Value(text[i + 1]) : 0;
        bytes[k++] = static_cast<std::uint8_t>((a << 2) | (b >> 4));

        if (left <= 2)
            break;
        if (text[i + 2] == Base64Pad)
            break;
        const std::uint32_t d = Value(text[i + 2]);
        bytes[k++] = static_cast<std::uint8_t>(((b & 0x0F) << 4) | (d >> 2));

        if (left <= 3)
            break;
        if (text[i + 3] == Base64Pad)
            break;
        const std::uint32_t e = Value(text[i + 3]);
        bytes[k++] = static_cast<std::uint8_t>(((d & 0x03) << 6) | e);
    }
    bytes[k] = 0;
    *count = k;
    return bytes;
}
