// The seal and the open with the thread's kept subkeys: byte for byte the
// XChaCha20-Poly1305 of libsodium, and never under a subkey of another key or
// of another nonce prefix.
#include "platform/linux/seal.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"
#include "tests/support/libsodium_random.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The header of a blob described "W", as associated data.
const Bytes Header = [] {
    Bytes header(SealedBlobHeaderBytesFor(1));
    WriteSealedBlobHeader(header.data(), u"W", 1);
    return header;
}();

Bytes Uncached(const Bytes& plain, const Bytes& nonce, const Bytes& key)
{
    Bytes sealed(plain.size() + SealedBlobMacBytes);
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plain.data(), plain.size(), Header.data(),
                                               Header.size(), nullptr, nonce.data(), key.data());
    return sealed;
}

Bytes Cached(const Bytes& plain, const Bytes& nonce, const Bytes& key, std::uint64_t generation)
{
    Bytes sealed(plain.size() + SealedBlobMacBytes);
    SealWithThreadSubkey(sealed.data(), plain.data(), plain.size(), Header.data(), Header.size(), nonce.data(),
                         key.data(), generation);
    return sealed;
}

// What an open gave: whether it opened, and its plaintext buffer, which
// starts filled with 0xA5.
struct OpenedBytes {
    bool ok;
    Bytes plain;
};

Bytes OpenBuffer(const Bytes& sealed)
{
    return Bytes(sealed.size() >= SealedBlobMacBytes ? sealed.size() - SealedBlobMacBytes : 1, 0xA5);
}

OpenedBytes OpenUncached(const Bytes& sealed, const Bytes& nonce, const Bytes& key, const Bytes& header = Header)
{
    OpenedBytes out{false, OpenBuffer(sealed)};
    out.ok = crypto_aead_xchacha20poly1305_ietf_decrypt(out.plain.data(), nullptr, nullptr, sealed.data(),
                                                        sealed.size(), header.data(), header.size(), nonce.data(),
                                                        key.data())
        == 0;
    return out;
}

OpenedBytes OpenCached(const Bytes& sealed, const Bytes& nonce, const Bytes& key, std::uint64_t generation,
                       const Bytes& header = Header)
{
    OpenedBytes out{false, OpenBuffer(sealed)};
    out.ok = OpenWithThreadSubkey(out.plain.data(), sealed.data(), sealed.size(), header.data(), header.size(),
                                  nonce.data(), key.data(), generation);
    return out;
}

void ExpectSame(const OpenedBytes& ours, const OpenedBytes& libsodium)
{
    EXPECT_EQ(ours.ok, libsodium.ok);
    EXPECT_TRUE(ours.plain == libsodium.plain) << "the plaintext buffers differ";
}

// The same first 16 bytes as nonce, another count.
Bytes NextCount(Bytes nonce)
{
    ++nonce[16];
    return nonce;
}

class SealTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

// A first key and nonce that a kept subkey is filled for, and the changes
// after which it must not be served: each row a key, its number and a nonce.
class SubkeyChangeTest : public SealTest {
protected:
    struct Change {
        const char* name;
        const Bytes& key;
        std::uint64_t generation;
        const Bytes& nonce;
    };

    void SetUp() override
    {
        SealTest::SetUp();
        redrawn[0] = static_cast<std::uint8_t>(nonce[0] + 1); // a prefix surely not nonce's
    }

    // The changes from the first key numbered generation.
    std::vector<Change> Changes(std::uint64_t generation) const
    {
        return {
            {"another key", second, generation + 1, nonce},
            {"another nonce prefix", first, generation, redrawn},
            {"the first key again, under a new number", first, generation + 2, nonce},
            {"a key that isn't kept", second, 0, nonce},
        };
    }

    const Bytes plain = LibsodiumRandom(17);
    const Bytes first = LibsodiumRandom(MachineKeyBytes);
    const Bytes second = LibsodiumRandom(MachineKeyBytes);
    const Bytes nonce = LibsodiumRandom(SealedBlobNonceBytes);
    Bytes redrawn = LibsodiumRandom(SealedBlobNonceBytes);
};

} // namespace

TEST_F(SealTest, BlobsAreThoseOfXChaCha20Poly1305)
{
    const Bytes key = LibsodiumRandom(MachineKeyBytes);
    const std::size_t lengths[] = {0, 1, 17, 63, 64, 65, 256, 4096, 1 << 20};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes plain = LibsodiumRandom(length);
        const Bytes nonce = LibsodiumRandom(SealedBlobNonceBytes);
        // Derived, then kept, then not kept at all.
        EXPECT_EQ(Cached(plain, nonce, key, 7), Uncached(plain, nonce, key));
        EXPECT_EQ(Cached(plain, NextCount(nonce), key, 7), Uncached(plain, NextCount(nonce), key));
        EXPECT_EQ(Cached(plain, nonce, key, 0), Uncached(plain, nonce, key));
    }
}

// Each row seals once to fill the kept subkey, then seals after a change
// that must make it derive a new one.
TEST_F(SubkeyChangeTest, NoStaleSubkeyAfterAKeyChangeOrANewNoncePrefix)
{
    for (const Change& row : Changes(1)) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Cached(plain, nonce, first, 1), Uncached(plain, nonce, first));
        const Bytes sealed = Cached(plain, row.nonce, row.key, row.generation);
        EXPECT_EQ(sealed, Uncached(plain, row.nonce, row.key));
        if (&row.key != &first) {
            EXPECT_NE(sealed, Uncached(plain, row.nonce, first));
        }
    }
}

// Each blob is opened as it is and damaged, three times: deriving the open
// subkey, with it kept, and under no number.
TEST_F(SealTest, OpensAsXChaCha20Poly1305Does)
{
    const Bytes key = LibsodiumRandom(MachineKeyBytes);
    const std::size_t lengths[] = {0, 1, 17, 64, 65, 4096, 1 << 20};
    struct Damage {
        const char* name;
        void (*apply)(Bytes& sealed, Bytes& header);
        bool needsCiphertext;
    };
    const Damage damages[] = {
        {"none", [](Bytes&, Bytes&) {}, false},
        {"a tag byte flipped", [](Bytes& sealed, Bytes&) { sealed.back() ^= 0x01; }, false},
        {"a ciphertext byte flipped",
         [](Bytes& sealed, Bytes&) { sealed[(sealed.size() - SealedBlobMacBytes) / 2] ^= 0x80; }, true},
        {"a header byte flipped", [](Bytes&, Bytes& header) { header[8] ^= 0x20; }, false},
        {"cut short of a tag", [](Bytes& sealed, Bytes&) { sealed.resize(SealedBlobMacBytes - 1); }, false},
    };
    for (std::size_t length : lengths) {
        const Bytes plain = LibsodiumRandom(length);
        const Bytes nonce = LibsodiumRandom(SealedBlobNonceBytes);
        for (const Damage& damage : damages) {
            if (damage.needsCiphertext && length == 0)
                continue;
            SCOPED_TRACE(testing::Message() << length << " bytes, damage: " << damage.name);
            Bytes sealed = Uncached(plain, nonce, key);
            Bytes header = Header;
            damage.apply(sealed, header);
            const OpenedBytes libsodium = OpenUncached(sealed, nonce, key, header);
            EXPECT_EQ(libsodium.ok, &damage == &damages[0]);
            if (!libsodium.ok && sealed.size() >= SealedBlobMacBytes) {
                EXPECT_EQ(libsodium.plain, Bytes(length, 0)) << "a failed open leaves its plaintext zeroed";
            }
            ExpectSame(OpenCached(sealed, nonce, key, 7, header), libsodium);
            ExpectSame(OpenCached(sealed, nonce, key, 7, header), libsodium);
            ExpectSame(OpenCached(sealed, nonce, key, 0, header), libsodium);
        }
    }
}

// Each row fills the open subkey with a blob of the first key (one that
// opens, or one damaged), then opens after a change that must make it derive
// a new one: the blob of the row's key must open, the first key's must not.
TEST_F(SubkeyChangeTest, NoStaleOpenSubkeyAfterAKeyChangeOrANewNoncePrefix)
{
    for (bool fillOpens : {true, false}) {
        for (const Change& row : Changes(31)) {
            SCOPED_TRACE(testing::Message() << row.name << (fillOpens ? ", after an open" : ", after a failure"));
            Bytes filler = Uncached(plain, nonce, first);
            filler[0] ^= fillOpens ? 0 : 1;
            ASSERT_EQ(OpenCached(filler, nonce, first, 31).ok, fillOpens);

            const Bytes ofRow = Uncached(plain, row.nonce, row.key);
            const OpenedBytes opened = OpenCached(ofRow, row.nonce, row.key, row.generation);
            EXPECT_TRUE(opened.ok);
            EXPECT_EQ(opened.plain, plain);
            const Bytes ofFirst = Uncached(plain, row.nonce, first);
            ExpectSame(OpenCached(ofFirst, row.nonce, row.key, row.generation),
                       OpenUncached(ofFirst, row.nonce, row.key));
        }
    }
}

// Which subkey an open used shows when the key passed under a number isn't
// the one that number was kept for: a kept subkey opens what that key
// sealed, one derived anew does not.
TEST_F(SealTest, OpensWithTheSealSubkeyOrTheKeptOpenOneWithoutDeriving)
{
    const Bytes plain = LibsodiumRandom(65);
    const Bytes mine = LibsodiumRandom(MachineKeyBytes);
    const Bytes theirs = LibsodiumRandom(MachineKeyBytes);
    const Bytes other = LibsodiumRandom(MachineKeyBytes);
    const Bytes ownNonce = LibsodiumRandom(SealedBlobNonceBytes);
    const Bytes theirNonce = LibsodiumRandom(SealedBlobNonceBytes);

    const Bytes own = Cached(plain, ownNonce, mine, 41);
    const Bytes their = Uncached(plain, theirNonce, theirs);
    ASSERT_TRUE(OpenCached(their, theirNonce, theirs, 42).ok); // fills the open subkey

    // Derived anew, from other, either subkey would fail.
    const OpenedBytes opened = OpenCached(own, ownNonce, other, 41);
    EXPECT_TRUE(opened.ok) << "a blob this thread sealed derived a subkey to open";
    EXPECT_EQ(opened.plain, plain);
    EXPECT_TRUE(OpenCached(their, theirNonce, other, 42).ok) << "the open subkey was not kept";
    EXPECT_TRUE(OpenCached(own, ownNonce, other, 41).ok) << "the open subkey replaced the seal's";
    // Neither is served for a number it wasn't kept for.
    EXPECT_FALSE(OpenCached(their, theirNonce, other, 43).ok);
    EXPECT_FALSE(OpenCached(own, ownNonce, other, 44).ok);
    EXPECT_FALSE(OpenCached(own, ownNonce, other, 0).ok);
}

// A child finds the open subkey wiped: one kept here is not served there,
// even for a number and prefix it was kept for.
TEST_F(SealTest, ChildDerivesItsOwnOpenSubkey)
{
    const Bytes plain = LibsodiumRandom(17);
    const Bytes parents = LibsodiumRandom(MachineKeyBytes);
    const Bytes childs = LibsodiumRandom(MachineKeyBytes);
    const Bytes nonce = LibsodiumRandom(SealedBlobNonceBytes);
    ASSERT_TRUE(OpenCached(Uncached(plain, nonce, parents), nonce, parents, 51).ok);

    const Bytes sealedForChild = Uncached(plain, nonce, childs);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(OpenCached(sealedForChild, nonce, childs, 51).ok ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child opened under its parent's subkey";
}

using SealInChildTest = KeyFolderTest;

// A child draws a new nonce prefix; what it seals must open here, where the
// subkey kept before the fork belonged to the parent's prefix.
TEST_F(SealInChildTest, ChildSealsUnderItsOwnSubkey)
{
    const Bytes text(17, 's');
    ASSERT_TRUE(Seal(text).ok); // keeps this thread's subkey

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(channel[0]);
        const Sealed sealed = Seal(text);
        const bool ok = sealed.ok
            && write(channel[1], sealed.blob.data(), sealed.blob.size()) == static_cast<ssize_t>(sealed.blob.size());
        _exit(ok ? 0 : 1);
    }
    close(channel[1]);
    Bytes blob;
    std::uint8_t chunk[4096];
    for (ssize_t got; (got = read(channel[0], chunk, sizeof chunk)) > 0;)
        blob.insert(blob.end(), chunk, chunk + got);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const Opened opened = Open(blob);
    EXPECT_TRUE(opened.ok) << "the child sealed under a subkey that wasn't its own";
    EXPECT_EQ(opened.plain, text);
}
