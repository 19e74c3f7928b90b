// ChaCha20-Poly1305-IETF with the keystream drawn in larger calls: the bytes
// of libsodium's AEAD at every length over the first vector steps and around
// long ones, and its refusals, with the message zeroed as libsodium leaves it.
#include "platform/linux/ietf_aead.h"
#include "tests/support/libsodium_random.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
    Bytes key = LibsodiumRandom(IetfAeadKeyBytes);
    Bytes nonce = LibsodiumRandom(IetfAeadNonceBytes);
    Bytes ad;
    Bytes message;
};

Bytes Libsodium(const Case& c)
{
    Bytes sealed(c.message.size() + IetfAeadTagBytes);
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, c.message.data(), c.message.size(), c.ad.data(),
                                              c.ad.size(), nullptr, c.nonce.data(), c.key.data());
    return sealed;
}

Bytes Ours(const Case& c)
{
    Bytes sealed(c.message.size() + IetfAeadTagBytes);
    IetfAeadEncrypt(sealed.data(), c.message.data(), c.message.size(), c.ad.data(), c.ad.size(), c.nonce.data(),
                    c.key.data());
    return sealed;
}

// Whether it opened, and the message buffer, which starts as 0xA5 bytes.
std::pair<bool, Bytes> Open(const Case& c, const Bytes& sealed)
{
    Bytes message(sealed.size() >= IetfAeadTagBytes ? sealed.size() - IetfAeadTagBytes : 1, 0xA5);
    const bool ok = IetfAeadDecrypt(message.data(), sealed.data(), sealed.size(), c.ad.data(), c.ad.size(),
                                    c.nonce.data(), c.key.data());
    return {ok, message};
}

class IetfAeadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

} // namespace

TEST_F(IetfAeadTest, SealsAndOpensAsLibsodiumAtEveryLengthAroundTheKeystreamSteps)
{
    const std::size_t adLengths[] = {0, 1, 15, 16, 17, 24, 40};
    std::vector<std::size_t> lengths;
    for (std::size_t bytes = 0; bytes <= 1300; ++bytes)
        lengths.push_back(bytes);
    for (std::size_t bytes = 4096 - 65; bytes <= 4096 + 65; bytes += 13)
        lengths.push_back(bytes);
    for (std::size_t bytes : {(1 << 20) - 1, 1 << 20, (1 << 20) + 1})
        lengths.push_back(bytes);
    for (std::size_t messageBytes : lengths) {
        for (std::size_t adBytes : adLengths) {
            SCOPED_TRACE(testing::Message() << messageBytes << " bytes, " << adBytes << " of associated data");
            Case c;
            c.ad = LibsodiumRandom(adBytes);
            c.message = LibsodiumRandom(messageBytes);
            const Bytes sealed = Ours(c);
            ASSERT_EQ(sealed, Libsodium(c));
            const auto [ok, message] = Open(c, sealed);
            ASSERT_TRUE(ok);
            ASSERT_EQ(message, c.message);
        }
    }
}

// Each damage at lengths on either side of each step: refused, the message
// zeroed, or untouched when there is not even a tag.
TEST_F(IetfAeadTest, RefusesWhatLibsodiumRefuses)
{
    struct Damage {
        const char* name;
        void (*apply)(Case& c, Bytes& sealed);
    };
    const Damage damages[] = {
        {"a tag byte flipped", [](Case&, Bytes& sealed) { sealed.back() ^= 0x01; }},
        {"the first ciphertext byte flipped", [](Case&, Bytes& sealed) { sealed.front() ^= 0x80; }},
        {"an associated data byte flipped", [](Case& c, Bytes&) { c.ad[0] ^= 0x20; }},
        {"another nonce", [](Case& c, Bytes&) { c.nonce[11] ^= 0x01; }},
        {"another key", [](Case& c, Bytes&) { c.key[0] ^= 0x01; }},
    };
    const std::size_t lengths[] = {0, 1, 191, 192, 193, 447, 448, 449, 703, 704, 705, 4096};
    for (std::size_t messageBytes : lengths) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(testing::Message() << messageBytes << " bytes, " << damage.name);
            Case c;
            c.ad = LibsodiumRandom(24);
            c.message = LibsodiumRandom(messageBytes);
            Bytes sealed = Ours(c);
            damage.apply(c, sealed);
            const auto [ok, message] = Open(c, sealed);
            EXPECT_FALSE(ok);
            EXPECT_EQ(message, Bytes(messageBytes, 0)) << "a refused open leaves its message zeroed";
        }
    }
    for (std::size_t sealedBytes = 0; sealedBytes < IetfAeadTagBytes; ++sealedBytes) {
        Case c;
        const auto [ok, message] = Open(c, LibsodiumRandom(sealedBytes));
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, Bytes(1, 0xA5)) << "no tag, yet the message was written";
    }
}
