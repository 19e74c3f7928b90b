#include "codec/base64.h"

#include "tests/codec/codec_calls.h"
#include "tests/support/exact_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

Decoded DecodeExact(const char* chars, std::uint32_t length)
{
    return DecodeAt(Base64Decode, chars, length);
}

Decoded Decode(const std::string& text)
{
    return DecodeCopy(Base64Decode, text);
}

std::vector<std::uint8_t> EncodeThenDecode(const std::vector<std::uint8_t>& bytes)
{
    const Decoded decoded = Decode(EncodeCopy(Base64Encode, bytes));
    EXPECT_TRUE(decoded.zeroAfter);
    return decoded.bytes;
}

struct DecodeCase {
    std::string text;
    std::vector<std::uint8_t> bytes; // the count is their number
};

} // namespace

TEST(Base64Decode, LenientRules)
{
    const DecodeCase cases[] = {
        {"", {}},
        {"QUJD", {0x41, 0x42, 0x43}},
        {"QUJDRA==", {0x41, 0x42, 0x43, 0x44}},
        // Missing padding is accepted.
        {"QUJDRA=", {0x41, 0x42, 0x43, 0x44}},
        {"QUJDRA", {0x41, 0x42, 0x43, 0x44}},
        {"QQ", {0x41}},
        {"QUI", {0x41, 0x42}},
        // A lone last character still yields a byte: its six bits, then zeros.
        {"A", {0x00}},
        {"B", {0x04}},
        {"/", {0xFC}},
        {"QUJDQ", {0x41, 0x42, 0x43, 0x40}},
        // "=" in the third place ends the text; in the first or second it counts as 0.
        {"QU=D", {0x41}},
        {"Q=JD", {0x40, 0x02, 0x43}},
        {"=UJD", {0x01, 0x42, 0x43}},
        {"====", {0x00}},
        {"QUJD=UJDQUJD", {0x41, 0x42, 0x43, 0x01, 0x42, 0x43, 0x41, 0x42, 0x43}},
        {"QUJDQ=JD", {0x41, 0x42, 0x43, 0x40, 0x02, 0x43}},
        // A group's bytes before its "=" stay; everything after it is ignored.
        {"QUJDQU=D", {0x41, 0x42, 0x43, 0x41}},
        {"QUJDQUJ=QUJD", {0x41, 0x42, 0x43, 0x41, 0x42}},
        {"QQ==QUJD", {0x41}},
        {"QUJDRA=A", {0x41, 0x42, 0x43, 0x44}},
        {"QUJD====", {0x41, 0x42, 0x43, 0x00}},
        {"AAAA", {0x00, 0x00, 0x00}},
        {"////", {0xFF, 0xFF, 0xFF}},
        // Characters outside the alphabet are not skipped: each counts as 0
        // in its place and shifts the grouping after it.
        {"QU JD", {0x41, 0x40, 0x09, 0x0C}},
        {"QUJD\nQUJD", {0x41, 0x42, 0x43, 0x01, 0x05, 0x09, 0x0C}},
        {"QUJD\r\nQUJD", {0x41, 0x42, 0x43, 0x00, 0x04, 0x14, 0x24}},
        // Neither URL-safe character belongs to the alphabet, nor does any byte
        // from 0x80 up, nor a zero byte inside the given length.
        {"QU-D", {0x41, 0x40, 0x03}},
        {"QU_D", {0x41, 0x40, 0x03}},
        {"QU\x80" "D", {0x41, 0x40, 0x03}},
        {"QU\0D"s, {0x41, 0x40, 0x03}},
    };
    for (const DecodeCase& row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.text));
        const Decoded decoded = Decode(row.text);
        EXPECT_EQ(decoded.bytes, row.bytes);
        EXPECT_TRUE(decoded.zeroAfter);
    }
}

// Each byte value as a lone character: alphabet characters give their value,
// every other byte 0, whatever its sign as a char.
TEST(Base64Decode, EveryByteValueAsALoneCharacter)
{
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const std::size_t at = Rfc4648Alphabet.find(static_cast<char>(value));
        const std::uint8_t expected = at == std::string::npos ? 0 : static_cast<std::uint8_t>(at << 2);
        EXPECT_EQ(Decode(std::string(1, static_cast<char>(value))).bytes, std::vector<std::uint8_t>{expected});
    }
}

TEST(Base64Decode, ReadsOnlyTheGivenCharacters)
{
    // Whatever follows the given length in memory makes no difference.
    for (const std::string& after : {""s, "U"s, "UJD"s, "="s, "\0"s, "\x80"s}) {
        SCOPED_TRACE(testing::PrintToString(after));
        const std::string memory = "QUJDQ" + after;
        const auto chars = ExactChars(memory);
        EXPECT_EQ(DecodeExact(chars.get(), 5).bytes, (std::vector<std::uint8_t>{0x41, 0x42, 0x43, 0x40}));
    }
}

TEST(Base64Decode, UndoesTheEncoderAtEveryLength)
{
    for (std::size_t n = 0; n <= 1024; ++n) {
        SCOPED_TRACE(n);
        const std::vector<std::uint8_t> bytes = SweepBytes(n);
        ASSERT_EQ(EncodeThenDecode(bytes), bytes);
    }
}

TEST(Base64Decode, UndoesTheEncoderForAllByteValuesFromEveryStart)
{
    const std::vector<std::uint8_t> all = AllByteValues();
    for (std::size_t start = 0; start < all.size(); ++start) {
        SCOPED_TRACE(start);
        const std::vector<std::uint8_t> bytes(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
        ASSERT_EQ(EncodeThenDecode(bytes), bytes);
    }
}
