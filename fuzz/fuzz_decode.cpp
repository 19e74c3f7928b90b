// The decoder on arbitrary text: every text decodes, the count never exceeds
// what the groups can hold, and a zero byte follows the bytes. libFuzzer's
// input is an exact-size heap copy, so a read past the text is caught.
#include "codec/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Four characters hold three bytes; a last group of one or two characters
// holds one, of three holds two.
std::uint64_t MostBytes(std::uint64_t length)
{
    static const std::uint64_t partial[] = {0, 1, 1, 2};
    return length / 4 * 3 + partial[length % 4];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto length = static_cast<std::uint32_t>(size);
    std::uint32_t count = 0xFFFFFFFF;
    std::uint8_t* bytes = Base64Decode(reinterpret_cast<const char*>(data), length, &count);
    if (bytes == nullptr || count > length || count > MostBytes(length) || bytes[count] != 0)
        std::abort();
    ::operator delete(bytes);
    return 0;
}
