// The cryptography of one blob as the benchmarks time it, for the bytes that
// protecting a text of some length seals (its ASCII characters and their zero
// byte): the layer's nonce, then a seal or an open either by libsodium's
// XChaCha20-Poly1305, which derives the subkey on every call, or by the layer
// with the thread's kept subkeys. No key file, allocation, codec or JNI.
#pragma once

#include "bridge/dpapi.h"
#include "platform/linux/nonce.h"
#include "platform/linux/seal.h"
#include "platform/linux/sealed_blob.h"

#include <sodium.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

// The header of a blob the bridge seals, with its description.
inline constexpr std::uint32_t BlobCryptoUnits = std::size(strDescription) - 1;
inline constexpr std::uint64_t BlobCryptoHeaderBytes = SealedBlobHeaderBytesFor(BlobCryptoUnits);

struct BlobCrypto {
    std::uint8_t key[MachineKeyBytes];
    std::uint64_t keyNumber;
    std::uint8_t header[BlobCryptoHeaderBytes];
    std::uint8_t nonce[SealedBlobNonceBytes];
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> sealed;
};

// The layer's nonce, as a seal draws it; a bench without random bytes has
// nothing to time.
inline void DrawNonce(BlobCrypto& b)
{
    if (!NextSealNonce(b.nonce))
        std::abort();
}

inline void SealAsLibsodium(BlobCrypto& b)
{
    DrawNonce(b);
    crypto_aead_xchacha20poly1305_ietf_encrypt(b.sealed.data(), nullptr, b.plain.data(), b.plain.size(), b.header,
                                               sizeof b.header, nullptr, b.nonce, b.key);
}

inline void SealKept(BlobCrypto& b)
{
    DrawNonce(b);
    SealWithThreadSubkey(b.sealed.data(), b.plain.data(), b.plain.size(), b.header, sizeof b.header, b.nonce, b.key,
                         b.keyNumber);
}

inline bool OpenAsLibsodium(BlobCrypto& b)
{
    return crypto_aead_xchacha20poly1305_ietf_decrypt(b.plain.data(), nullptr, nullptr, b.sealed.data(),
                                                      b.sealed.size(), b.header, sizeof b.header, b.nonce, b.key)
        == 0;
}

inline bool OpenKept(BlobCrypto& b)
{
    return OpenWithThreadSubkey(b.plain.data(), b.sealed.data(), b.sealed.size(), b.header, sizeof b.header, b.nonce,
                                b.key, b.keyNumber);
}

// The blob of a text of that many characters, under a key of its own and so
// a number of its own (the thread's kept subkeys are reused for a number
// they have seen), sealed once by libsodium: no kept seal subkey holds its
// number, so a kept open of it uses the open's own. Call after sodium_init().
inline BlobCrypto NewBlobCrypto(std::size_t characters)
{
    static std::atomic<std::uint64_t> lastKeyNumber{0};
    BlobCrypto b;
    randombytes_buf(b.key, sizeof b.key);
    b.keyNumber = ++lastKeyNumber;
    WriteSealedBlobHeader(b.header, strDescription, BlobCryptoUnits);
    b.plain.assign(characters + 1, 'x');
    b.plain.back() = 0;
    b.sealed.resize(b.plain.size() + SealedBlobMacBytes);
    SealAsLibsodium(b);
    return b;
}
