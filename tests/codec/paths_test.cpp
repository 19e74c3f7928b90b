// Each vector path against the scalar code, on the same exact-size heap
// copies: the same text for every byte string, the same bytes, count and
// zero byte for every text, whatever it holds and wherever the kernels hand
// over to the scalar code.
#include "codec/base64.h"
#include "codec/base64_paths.h"

#include "tests/codec/codec_calls.h"
#include "tests/support/exact_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::string EncodeOn(Base64Path path, const std::vector<std::uint8_t>& bytes)
{
    return EncodeCopy([path](const std::uint8_t* in, std::uint32_t count) { return Base64EncodeOn(path, in, count); },
                      bytes);
}

Decoded DecodeOn(Base64Path path, const std::string& text)
{
    return DecodeCopy([path](const char* chars, std::uint32_t length,
                             std::uint32_t* count) { return Base64DecodeOn(path, chars, length, count); },
                      text);
}

std::vector<std::uint8_t> RandomBytes(std::mt19937& random, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

std::string TextOf(const std::vector<std::uint8_t>& bytes)
{
    return EncodeOn(Base64Path::Scalar, bytes);
}

// Past the longest text at which the kernels' steps and the scalar code's
// four-group steps all meet, from every remainder.
constexpr std::size_t LongestSwept = 300;

class VectorPath : public testing::TestWithParam<Base64Path> {
protected:
    void SetUp() override
    {
        if (!Base64PathRuns(GetParam()))
            GTEST_SKIP() << "this processor or system doesn't run that path";
    }

    void ExpectSameText(const std::vector<std::uint8_t>& bytes) const
    {
        const std::string text = EncodeOn(GetParam(), bytes);
        const std::string expected = EncodeOn(Base64Path::Scalar, bytes);
        if (text == expected)
            return;
        // The texts run to a megabyte: the first difference and what is around it.
        std::size_t at = 0;
        while (at < text.size() && at < expected.size() && text[at] == expected[at])
            ++at;
        const std::size_t from = at < 8 ? 0 : at - 8;
        ADD_FAILURE() << bytes.size() << " bytes: character " << at << " of " << text.size() << " differs: "
                      << testing::PrintToString(text.substr(from, 24)) << ", the scalar code's "
                      << testing::PrintToString(expected.substr(from, 24)) << " (from " << from << ")";
    }

    void ExpectSameBytes(const std::string& text) const
    {
        ASSERT_EQ(DecodeOn(GetParam(), text), DecodeOn(Base64Path::Scalar, text)) << testing::PrintToString(text);
    }
};

} // namespace

TEST(Base64Paths, TheFastestRunsAndScalarRunsEverywhere)
{
    EXPECT_TRUE(Base64PathRuns(Base64Path::Scalar));
    EXPECT_TRUE(Base64PathRuns(Base64FastestPath()));
    for (Base64Path path : Base64AllPaths) {
        if (Base64PathRuns(path)) {
            EXPECT_GE(Base64FastestPath(), path);
        }
    }
    RecordProperty("fastest_path", static_cast<int>(Base64FastestPath()));
}

TEST_P(VectorPath, EncodesAsTheScalarCode)
{
    std::mt19937 random(4648u);
    for (std::size_t n = 0; n <= LongestSwept; ++n) {
        SCOPED_TRACE(n);
        ExpectSameText(RandomBytes(random, n));
        ExpectSameText(std::vector<std::uint8_t>(n, 0x00));
        ExpectSameText(std::vector<std::uint8_t>(n, 0xFF));
    }
    const std::vector<std::uint8_t> all = AllByteValues();
    for (std::size_t start = 0; start < all.size(); ++start)
        ExpectSameText(std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(start), all.end()));
    for (std::size_t n : {4096u, 65537u, 1u << 20})
        ExpectSameText(RandomBytes(random, n));
}

TEST_P(VectorPath, DecodesTheEncodersTextAsTheScalarCode)
{
    std::mt19937 random(4648u);
    for (std::size_t n = 0; n <= LongestSwept; ++n) {
        SCOPED_TRACE(n);
        const std::string text = TextOf(RandomBytes(random, n));
        ExpectSameBytes(text);
        // Without its padding, or cut anywhere in its last group.
        ExpectSameBytes(text.substr(0, text.find('=')));
        ExpectSameBytes(text.substr(0, text.size() - (n % 3 == 0 ? 1 : 0)));
    }
    ExpectSameBytes(TextOf(RandomBytes(random, 1u << 20)));
}

TEST_P(VectorPath, DecodesArbitraryCharactersAsTheScalarCode)
{
    std::mt19937 random(4648u);
    for (std::size_t length = 0; length <= LongestSwept; ++length) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> noise = RandomBytes(random, length);
        ExpectSameBytes(std::string(noise.begin(), noise.end()));
    }
}

// Every byte value in every place of two 32-character blocks and the groups
// after them: each of the kernels' lookups, and "=" in each place of a block.
TEST_P(VectorPath, DecodesEveryByteValueInEveryPlace)
{
    std::mt19937 random(4648u);
    const std::string text = TextOf(RandomBytes(random, 60));
    for (std::size_t place = 0; place < text.size(); ++place) {
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE(testing::Message() << "place " << place << ", value " << value);
            std::string changed = text;
            changed[place] = static_cast<char>(value);
            ExpectSameBytes(changed);
        }
    }
}

// "=" at each place of texts of every length, where it ends the text, counts
// as 0, or lies in the last groups the scalar code takes.
TEST_P(VectorPath, DecodesPaddingAnywhereAsTheScalarCode)
{
    std::mt19937 random(4648u);
    for (std::size_t n = 0; n <= LongestSwept / 4 * 3; ++n) {
        const std::string text = TextOf(RandomBytes(random, n));
        for (std::size_t place = 0; place < text.size(); ++place) {
            SCOPED_TRACE(testing::Message() << "length " << text.size() << ", place " << place);
            std::string changed = text;
            changed[place] = '=';
            ExpectSameBytes(changed);
            // Outside characters before it shift the grouping.
            changed[place / 2] = '\n';
            ExpectSameBytes(changed);
        }
    }
}

std::string PathName(const testing::TestParamInfo<Base64Path>& param)
{
    static const char* const names[] = {"Scalar", "Ssse3", "Avx2", "Neon"};
    return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Base64, VectorPath, testing::Values(Base64Path::Ssse3, Base64Path::Avx2, Base64Path::Neon),
                         PathName);
