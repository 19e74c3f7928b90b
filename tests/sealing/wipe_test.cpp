// The wipe of secret bytes: every byte of the block zeroed and none beside
// it touched, at each length around its store sizes and where it hands over
// to memset, from every offset within a store.
#include "platform/linux/wipe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint8_t Filler = 0xA5;
constexpr std::size_t Guard = 32;

TEST(Wipe, ZeroesExactlyTheBlock)
{
    const std::size_t lengths[] = {0, 1, 7, 15, 16, 17, 31, 32, 47, 63, 64, 65, 79, 127, 128, 255, 256, 257, 4095,
                                   4096, 4097, WipeByMemsetBytes - 1, WipeByMemsetBytes, WipeByMemsetBytes + 1};
    for (const std::size_t length : lengths) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            SCOPED_TRACE(testing::Message() << length << " bytes at offset " << offset);
            std::vector<std::uint8_t> buffer(Guard + offset + length + Guard, Filler);
            WipeBytes(buffer.data() + Guard + offset, length);
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                const bool inside = i >= Guard + offset && i < Guard + offset + length;
                ASSERT_EQ(buffer[i], inside ? 0 : Filler) << "byte " << i;
            }
        }
    }
}

} // namespace
