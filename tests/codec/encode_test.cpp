#include "codec/base64.h"

#include "tests/codec/codec_calls.h"
#include "tests/support/exact_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encode(const std::vector<std::uint8_t>& bytes)
{
    return EncodeCopy(Base64Encode, bytes);
}

struct EncodeCase {
    std::vector<std::uint8_t> bytes;
    std::string text;
};

} // namespace

TEST(Base64Encode, EdgeCases)
{
    const EncodeCase cases[] = {
        {{}, ""},
        {{0x00}, "AA=="},
        {{0xFF}, "/w=="},
        {{0x00, 0xFF}, "AP8="},
        {{0xFF, 0x00}, "/wA="},
        {{0x00, 0x00, 0x00}, "AAAA"},
        {{0x00, 0xFF, 0x10}, "AP8Q"},
        {{0xFB, 0xFF, 0xBF}, "+/+/"}, // the two characters that are neither letters nor digits
        {{0xFF, 0xFF, 0xFF, 0xFF}, "/////w=="},
        {{0x00, 0xFF, 0x10, 0x80}, "AP8QgA=="},
        {{0x00, 0xFF, 0x10, 0x80, 0x7F}, "AP8QgH8="},
        {{0x00, 0xFF, 0x10, 0x80, 0x7F, 0x3E}, "AP8QgH8+"},
        {{0x00, 0xFF, 0x10, 0x80, 0x7F, 0x3E, 0xFC}, "AP8QgH8+/A=="},
    };
    for (const EncodeCase& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Encode(row.bytes), row.text);
    }
}

TEST(Base64Encode, Rfc4648Section10Vectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.first);
        EXPECT_EQ(Encode(std::vector<std::uint8_t>(vector.first.begin(), vector.first.end())), vector.second);
    }
}

TEST(Base64Encode, AllByteValuesInOrder)
{
    // Written by an independent RFC 4648 encoder.
    const std::string expected =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH"
        "SElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P"
        "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
        "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
    ASSERT_EQ(expected.size(), 344u);
    EXPECT_EQ(Encode(AllByteValues()), expected);
}

TEST(Base64Encode, EmptyInputIsNotRead)
{
    const EncodedText text(Base64Encode(nullptr, 0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text.get()[0], '\0');
}

// One line of alphabet characters padded to a multiple of four, at lengths
// past where MIME and PEM would wrap, with the zero byte right after it
// (the text is read up to that byte, so a misplaced one shows as a wrong length).
TEST(Base64Encode, LengthSweepGivesOneLineOfAlphabet)
{
    for (std::size_t n = 0; n <= 1024; ++n) {
        SCOPED_TRACE(n);
        const std::string text = Encode(SweepBytes(n));
        ASSERT_EQ(text.size(), 4 * ((n + 2) / 3));
        const std::size_t pads = (3 - n % 3) % 3;
        EXPECT_EQ(text.substr(0, text.size() - pads).find_first_not_of(Rfc4648Alphabet), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - pads), std::string(pads, '='));
    }
}
