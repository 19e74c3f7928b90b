// The codec's one allocation: sized before any work, never thrown through,
// and null (with a zero count) when it can't be had.
#include "codec/base64.h"

#include "tests/support/allocation_hooks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

constexpr bool SizeTypeIs64Bits = std::numeric_limits<std::size_t>::max() > 0xFFFFFFFFu;

class CodecAllocation : public ::testing::Test {
protected:
    void SetUp() override { ResetAllocationHooks(); }
    void TearDown() override
    {
        EXPECT_EQ(TheAllocationHooks().live, 0);
        // A failure armed for an allocation that never came (none is tried
        // where size_t can't hold the size) must not hit the next test.
        ResetAllocationHooks();
    }
};

} // namespace

TEST_F(CodecAllocation, EncoderBufferIsExactlyOneByteLongerThanItsText)
{
    const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    for (std::uint32_t n = 0; n <= 5; ++n) {
        SCOPED_TRACE(n);
        char* text = Base64Encode(bytes, n);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(TheAllocationHooks().lastSize, 4 * ((n + 2) / 3) + 1);
        ::operator delete(text);
    }
}

TEST_F(CodecAllocation, FailureGivesNull)
{
    const std::uint8_t bytes[3] = {1, 2, 3};
    TheAllocationHooks().failNext = 1;
    EXPECT_EQ(Base64Encode(bytes, 3), nullptr);

    std::uint32_t count = 0xDEADBEEF;
    TheAllocationHooks().failNext = 1;
    EXPECT_EQ(Base64Decode("QUJD", 4, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

// The largest counts must not wrap the size around 32 bits into a small
// buffer that the loop then overruns. The allocation is made to fail, so the
// input is never read; where size_t can't hold the size, no allocation is tried.
TEST_F(CodecAllocation, LargestCountsDoNotWrapTheSize)
{
    const std::uint8_t byte = 0;
    TheAllocationHooks().failNext = 1;
    EXPECT_EQ(Base64Encode(&byte, 0xFFFFFFFFu), nullptr);
    if (SizeTypeIs64Bits) {
        EXPECT_EQ(static_cast<std::uint64_t>(TheAllocationHooks().lastSize), 4ull * 0x55555555u + 1);
    } else {
        EXPECT_EQ(TheAllocationHooks().count, 0);
    }

    ResetAllocationHooks();
    std::uint32_t count = 0xDEADBEEF;
    TheAllocationHooks().failNext = 1;
    EXPECT_EQ(Base64Decode("A", 0xFFFFFFFFu, &count), nullptr);
    EXPECT_EQ(count, 0u);
    if (SizeTypeIs64Bits) {
        EXPECT_EQ(static_cast<std::uint64_t>(TheAllocationHooks().lastSize), 0x100000000ull);
    } else {
        EXPECT_EQ(TheAllocationHooks().count, 0);
    }
}
