// The decoder on arbitrary text: every text decodes, the count never exceeds
// what the groups can hold, a zero byte follows the bytes, and every path
// that runs here gives the scalar code's bytes. libFuzzer's input is an
// exact-size heap copy, so a read past the text is caught.
#include "codec/base64.h"
#include "codec/base64_paths.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    const char* text = reinterpret_cast<const char*>(data);
    std::uint32_t count = 0xFFFFFFFF;
    std::uint8_t* bytes = Base64DecodeOn(Base64Path::Scalar, text, length, &count);
    if (bytes == nullptr || count > length || count > MostBytes(length) || bytes[count] != 0)
        std::abort();

    for (Base64Path path : Base64AllPaths) {
        if (path == Base64Path::Scalar || !Base64PathRuns(path))
            continue;
        std::uint32_t pathCount = 0xFFFFFFFF;
        std::uint8_t* pathBytes = Base64DecodeOn(path, text, length, &pathCount);
        if (pathBytes == nullptr || pathCount != count || std::memcmp(pathBytes, bytes, count + 1) != 0)
            std::abort();
        ::operator delete(pathBytes);
    }
    ::operator delete(bytes);
    return 0;
}
