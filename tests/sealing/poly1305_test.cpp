// Poly1305 in one call against libsodium's crypto_onetimeauth_poly1305: at
// every length over the first blocks and some long ones under random keys,
// and where the sum's limbs and the last reduction are at their edges: every
// bit of r that clamping leaves, s all ones, input bytes all 0xFF, and sums
// that end just below, at and just above 2^130 - 5.
#include "platform/linux/poly1305.h"
#include "tests/support/libsodium_random.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Libsodiums(const Bytes& in, const Bytes& key)
{
    Bytes tag(crypto_onetimeauth_poly1305_BYTES);
    crypto_onetimeauth_poly1305(tag.data(), in.data(), in.size(), key.data());
    return tag;
}

Bytes Ours(const Bytes& in, const Bytes& key)
{
    Bytes tag(Poly1305TagBytes);
    Poly1305(tag.data(), in.data(), in.size(), key.data());
    return tag;
}

// A key of r's bytes then s's, each byte repeated.
Bytes Key(std::uint8_t r, std::uint8_t s)
{
    Bytes key(Poly1305KeyBytes, r);
    std::fill(key.begin() + 16, key.end(), s);
    return key;
}

class Poly1305Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

} // namespace

TEST_F(Poly1305Test, TagsAsLibsodiumAtEveryLength)
{
    static_assert(Poly1305KeyBytes == crypto_onetimeauth_poly1305_KEYBYTES);
    std::vector<std::size_t> lengths;
    for (std::size_t bytes = 0; bytes <= 600; ++bytes)
        lengths.push_back(bytes);
    for (std::size_t bytes : {4095, 4096, 4097, 65536 + 3})
        lengths.push_back(bytes);
    for (std::size_t bytes : lengths) {
        for (int draw = 0; draw < 8; ++draw) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, draw " << draw);
            const Bytes key = LibsodiumRandom(Poly1305KeyBytes);
            const Bytes in = LibsodiumRandom(bytes);
            ASSERT_EQ(Ours(in, key), Libsodiums(in, key));
        }
    }
}

TEST_F(Poly1305Test, TagsAsLibsodiumAtTheLimbsEdges)
{
    struct Edge {
        const char* name;
        Bytes key;
        Bytes in;
    };
    Bytes allOnes(16 * 40, 0xFF);
    // The sum at 2^130 - 5 and either side of it, with r = 1 and s = 0: two
    // blocks, each with its bit 2^128 above it, 2^128 - 1 and then
    // 2^128 - 256 + lowByte, come to 2^130 - 257 + lowByte.
    auto nearP = [](std::uint8_t lowByte) {
        Bytes in(32, 0xFF);
        in[16] = lowByte;
        return in;
    };
    Bytes rOne(Poly1305KeyBytes, 0);
    rOne[0] = 1;
    const Edge edges[] = {
        {"r and s all ones, input all ones", Key(0xFF, 0xFF), allOnes},
        {"r all ones, s zero, input all ones", Key(0xFF, 0x00), allOnes},
        {"r all ones, one byte short of a block", Key(0xFF, 0xFF), Bytes(16 * 40 - 1, 0xFF)},
        {"r = 1, sum 2^130 - 6", rOne, nearP(0xFB)},
        {"r = 1, sum 2^130 - 5", rOne, nearP(0xFC)},
        {"r = 1, sum 2^130 - 4", rOne, nearP(0xFD)},
        {"r = 1, sum 2^130 - 2", rOne, nearP(0xFF)},
        {"r = 1, s all ones, sum 2^130 - 5", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         nearP(0xFC)},
        {"zero key", Key(0, 0), allOnes},
    };
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.name);
        EXPECT_EQ(Ours(edge.in, edge.key), Libsodiums(edge.in, edge.key));
    }
}
