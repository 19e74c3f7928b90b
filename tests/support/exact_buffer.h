// Test inputs in heap blocks of exactly their size, with no terminator, so
// that AddressSanitizer reports a read of even one byte past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

template <typename T>
std::unique_ptr<T[]> ExactCopy(const void* data, std::size_t size)
{
    std::unique_ptr<T[]> copy(new T[size]);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    return copy;
}

inline std::unique_ptr<std::uint8_t[]> ExactBytes(const std::vector<std::uint8_t>& bytes)
{
    return ExactCopy<std::uint8_t>(bytes.data(), bytes.size());
}

inline std::unique_ptr<char[]> ExactChars(const std::string& text)
{
    return ExactCopy<char>(text.data(), text.size());
}

// The alphabet of RFC 4648 in the order of its values, written out here
// rather than taken from the codec under test.
inline const std::string Rfc4648Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes that differ from one length to the next and cover every value.
inline std::vector<std::uint8_t> SweepBytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 167 + size * 31 + 7);
    return bytes;
}

inline std::vector<std::uint8_t> AllByteValues()
{
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return bytes;
}

// Codec buffers are released with operator delete.
struct CodecDelete {
    void operator()(void* buffer) const { ::operator delete(buffer); }
};
using EncodedText = std::unique_ptr<char, CodecDelete>;
using DecodedBytes = std::unique_ptr<std::uint8_t, CodecDelete>;
