// Encoding then decoding arbitrary bytes gives the same bytes back, through
// text of the exact length made only of the alphabet and "=", the same text
// on every path that runs here.
#include "codec/base64.h"
#include "codec/base64_paths.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool IsBase64Character(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+'
        || ch == '/' || ch == '=';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto count = static_cast<std::uint32_t>(size);
    char* text = Base64Encode(data, count);
    if (text == nullptr)
        std::abort();
    const std::size_t length = std::strlen(text);
    if (length != (static_cast<std::size_t>(count) + 2) / 3 * 4)
        std::abort();
    for (std::size_t i = 0; i < length; ++i)
        if (!IsBase64Character(text[i]))
            std::abort();

    for (Base64Path path : Base64AllPaths) {
        if (!Base64PathRuns(path))
            continue;
        char* pathText = Base64EncodeOn(path, data, count);
        if (pathText == nullptr || std::memcmp(pathText, text, length + 1) != 0)
            std::abort();
        ::operator delete(pathText);
    }

    std::uint32_t decoded = 0;
    std::uint8_t* bytes = Base64Decode(text, static_cast<std::uint32_t>(length), &decoded);
    if (bytes == nullptr || decoded != count || (count != 0 && std::memcmp(bytes, data, count) != 0)
        || bytes[decoded] != 0)
        std::abort();
    ::operator delete(bytes);
    ::operator delete(text);
    return 0;
}
