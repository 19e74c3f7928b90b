#include "codec/base64.h"

#include <gtest/gtest.h>

#include <string>

TEST(Base64Encode, Smoke)
{
    const std::uint8_t bytes[] = {0x00, 0xFF, 0x10};
    char* text = Base64Encode(bytes, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "AP8Q");
    ::operator delete(text);
}
