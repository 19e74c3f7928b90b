// The codec called on exact-size heap copies of its input, by whichever of
// its entry points a test gives (Base64Encode, or a lambda that picks a path).
#pragma once

#include "tests/support/exact_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The text up to its zero byte.
template <typename Encoder>
std::string EncodeCopy(Encoder encode, const std::vector<std::uint8_t>& bytes)
{
    const auto input = ExactBytes(bytes);
    const EncodedText text(encode(input.get(), static_cast<std::uint32_t>(bytes.size())));
    if (text == nullptr) {
        ADD_FAILURE() << "no buffer";
        return std::string();
    }
    return text.get();
}

struct Decoded {
    std::vector<std::uint8_t> bytes;
    bool zeroAfter = false; // the buffer holds a zero byte right after the bytes
    bool operator==(const Decoded& other) const { return bytes == other.bytes && zeroAfter == other.zeroAfter; }
};

inline void PrintTo(const Decoded& decoded, std::ostream* out)
{
    *out << testing::PrintToString(decoded.bytes) << (decoded.zeroAfter ? "" : " without a zero byte after");
}

// Decodes length characters from chars as they are, with no copy.
template <typename Decoder>
Decoded DecodeAt(Decoder decode, const char* chars, std::uint32_t length)
{
    std::uint32_t count = 0xDEADBEEF;
    const DecodedBytes buffer(decode(chars, length, &count));
    Decoded result;
    if (buffer == nullptr) {
        ADD_FAILURE() << "no buffer";
        return result;
    }
    result.bytes.assign(buffer.get(), buffer.get() + count);
    result.zeroAfter = buffer.get()[count] == 0;
    return result;
}

// Decodes a heap block of exactly text's characters, with no terminator after them.
template <typename Decoder>
Decoded DecodeCopy(Decoder decode, const std::string& text)
{
    const auto chars = ExactChars(text);
    return DecodeAt(decode, chars.get(), static_cast<std::uint32_t>(text.size()));
}
