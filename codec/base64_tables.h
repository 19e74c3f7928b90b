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

// Faster tables, derived from the two above.

// The two characters of every 12-bit value, first character first: the
// encoder writes a group of three bytes with two lookups.
using Base64CharPair = std::array<char, 2>;
constexpr std::array<Base64CharPair, 4096> MakeBase64EncodePairs()
{
    std::array<Base64CharPair, 4096> pairs{};
    for (int value = 0; value < 4096; ++value)
        pairs[value] = {Base64Alphabet[value >> 6], Base64Alphabet[value & 0x3F]};
    return pairs;
}

inline constexpr std::array<Base64CharPair, 4096> Base64EncodePairs = MakeBase64EncodePairs();
static_assert(Base64EncodePairs[0][0] == 'A' && Base64EncodePairs[4095][1] == '/');

// Set in a decoded group when "=" stands in its third or fourth place, where
// it ends the text; above the group's three bytes, so it never reaches them.
inline constexpr std::uint32_t Base64PadMark = 0x80000000u;

// Base64DecodeShifted[place][ch] holds the bits that character ch in that
// place of a group (0 to 3) contributes to the group's three bytes, each byte
// at bit 8 * its index, so that OR-ing the four entries gives the bytes in
// little-endian order.
constexpr std::uint32_t Base64ShiftedBits(int place, std::uint32_t value)
{
    switch (place) {
    case 0:
        return value << 2;
    case 1:
        return (value >> 4) | (value & 0x0F) << 12;
    case 2:
        return (value >> 2) << 8 | (value & 0x03) << 22;
    default:
        return value << 16;
    }
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> MakeBase64DecodeShifted()
{
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (int place = 0; place < 4; ++place) {
        for (int ch = 0; ch < 256; ++ch) {
            std::uint32_t bits = Base64ShiftedBits(place, static_cast<std::uint32_t>(Base64DecodeTable[ch]));
            if (place >= 2 && ch == static_cast<unsigned char>(Base64Pad))
                bits |= Base64PadMark;
            tables[place][ch] = bits;
        }
    }
    return tables;
}

inline constexpr std::array<std::array<std::uint32_t, 256>, 4> Base64DecodeShifted = MakeBase64DecodeShifted();
// "QUJD" is the bytes 41 42 43.
static_assert((Base64DecodeShifted[0]['Q'] | Base64DecodeShifted[1]['U'] | Base64DecodeShifted[2]['J']
               | Base64DecodeShifted[3]['D'])
              == 0x434241u);
static_assert(Base64DecodeShifted[1]['='] == 0 && Base64DecodeShifted[2]['='] == Base64PadMark);
