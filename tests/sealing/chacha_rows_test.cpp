// The row-wise ChaCha20 blocks, on every path that runs here, against
// libsodium's stream under many random
// keys and nonces: the same bytes, and nothing written past the blocks asked.
#include "platform/linux/chacha_rows.h"
#include "tests/support/libsodium_random.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int Draws = 64;
constexpr std::uint8_t Canary = 0xA5;

const char* Name(ChaChaRowPath path)
{
    switch (path) {
    case ChaChaRowPath::Sse2:
        return "Sse2";
    case ChaChaRowPath::Avx2:
        return "Avx2";
    case ChaChaRowPath::Avx512:
        return "Avx512vl";
    case ChaChaRowPath::None:
        break;
    }
    return "None";
}

class ChaChaRowsTest : public ::testing::TestWithParam<ChaChaRowPath> {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        if (!ChaChaRowPathRuns(GetParam()))
            GTEST_SKIP() << "this processor doesn't run the " << Name(GetParam()) << " path";
    }
};

} // namespace

TEST_P(ChaChaRowsTest, BlocksAreLibsodiumsKeystream)
{
    const std::uint32_t counters[] = {0, 1, 2, 7, 0x12345678};
    for (std::size_t blocks = 1; blocks <= ChaChaRowMostBlocks; ++blocks) {
        for (std::uint32_t counter : counters) {
            for (int draw = 0; draw < Draws; ++draw) {
                SCOPED_TRACE(testing::Message() << blocks << " blocks from " << counter << ", draw " << draw);
                const Bytes key = LibsodiumRandom(crypto_stream_chacha20_ietf_KEYBYTES);
                const Bytes nonce = LibsodiumRandom(crypto_stream_chacha20_ietf_NONCEBYTES);
                Bytes expected(blocks * 64 + 64, 0);
                crypto_stream_chacha20_ietf_xor_ic(expected.data(), expected.data(), blocks * 64, nonce.data(),
                                                   counter, key.data());
                std::fill(expected.begin() + static_cast<std::ptrdiff_t>(blocks * 64), expected.end(), Canary);
                Bytes ours(blocks * 64 + 64, Canary);
                ChaCha20RowBlocks(GetParam(), ours.data(), blocks, nonce.data(), counter, key.data());
                ASSERT_EQ(ours, expected);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachPath, ChaChaRowsTest, ::testing::ValuesIn(ChaChaRowPaths),
                         [](const testing::TestParamInfo<ChaChaRowPath>& row) { return std::string(Name(row.param)); });
