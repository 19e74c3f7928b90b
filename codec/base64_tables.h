// The codec's two constant tables. Base64Alphabet is the single source of
// truth; the decode table and any faster tables derive from it at compile time.
#pragma once

#include <array>
#include <cstdint>

inline constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";
static_assert(sizeof(Base64Alphabet) == 64 + 1, "64 characters and a terminator");

inline constexpr char Base64Pad = '=';

// Every byte value outside the alphabet maps to 0, "=" and the zero byte
// included: the decoder marks nothing invalid.
constexpr std::array<std::int8_t, 256> MakeBase64DecodeTable()
{
    std::array<std::int8_t, 256> table{};
    for (int value = 0; value < 64; ++value)
        table[static_cast<unsigned char>(Base64Alphabet[value])] = static_cast<std::int8_t>(value);
    return table;
}

inline constexpr std::array<std::int8_t, 256> Base64DecodeTable = MakeBase64DecodeTable();
static_assert(Base64DecodeTable.size() == 256, "one entry per byte value");
static_assert(Base64DecodeTable['A'] == 0 && Base64DecodeTable['/'] == 63);
static_assert(Base64DecodeTable['='] == 0 && Base64DecodeTable['-'] == 0);
