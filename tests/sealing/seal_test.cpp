// The seal with the thread's kept subkey: byte for byte the XChaCha20-Poly1305
// that blobs are opened with, and never under a subkey of another key or of
// another nonce prefix.
#include "platform/linux/seal.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

Bytes Random(std::size_t bytes)
{
    Bytes out(bytes);
    if (!out.empty())
        randombytes_buf(out.data(), out.size());
    return out;
}

const Bytes Header = {'O', 'R', 'N', 1, 1, 0, 0, 0, 'W', 0};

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

} // namespace

TEST_F(SealTest, BlobsAreThoseOfXChaCha20Poly1305)
{
    const Bytes key = Random(MachineKeyBytes);
    const std::size_t lengths[] = {0, 1, 17, 63, 64, 65, 256, 4096, 1 << 20};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes plain = Random(length);
        const Bytes nonce = Random(SealedBlobNonceBytes);
        // Derived, then kept, then not kept at all.
        EXPECT_EQ(Cached(plain, nonce, key, 7), Uncached(plain, nonce, key));
        EXPECT_EQ(Cached(plain, NextCount(nonce), key, 7), Uncached(plain, NextCount(nonce), key));
        EXPECT_EQ(Cached(plain, nonce, key, 0), Uncached(plain, nonce, key));
    }
}

// Each row seals once to fill the kept subkey, then seals after a change
// that must make it derive a new one.
TEST_F(SealTest, NoStaleSubkeyAfterAKeyChangeOrANewNoncePrefix)
{
    const Bytes plain = Random(17);
    const Bytes first = Random(MachineKeyBytes);
    const Bytes second = Random(MachineKeyBytes);
    const Bytes nonce = Random(SealedBlobNonceBytes);
    Bytes redrawn = Random(SealedBlobNonceBytes);
    redrawn[0] = static_cast<std::uint8_t>(nonce[0] + 1); // a prefix surely not nonce's
    struct Change {
        const char* name;
        const Bytes& key;
        std::uint64_t generation;
        const Bytes& nonce;
    };
    const Change rows[] = {
        {"another key", second, 2, nonce},
        {"another nonce prefix", first, 1, redrawn},
        {"the first key again, under a new number", first, 3, nonce},
        {"a key that isn't kept", second, 0, nonce},
    };
    for (const Change& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Cached(plain, nonce, first, 1), Uncached(plain, nonce, first));
        const Bytes sealed = Cached(plain, row.nonce, row.key, row.generation);
        EXPECT_EQ(sealed, Uncached(plain, row.nonce, row.key));
        if (&row.key != &first) {
            EXPECT_NE(sealed, Uncached(plain, row.nonce, first));
        }
    }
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
