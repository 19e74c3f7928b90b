// ChaCha20-Poly1305-IETF, byte for byte what libsodium's
// crypto_aead_chacha20poly1305_ietf_encrypt and _decrypt do, built from its
// stream and one-time authenticator so as to draw the keystream in fewer,
// cheaper calls. libsodium's AEAD draws block 0 (Poly1305's key) alone and
// then the message's, whose last blocks go one by one: two or more single
// blocks for every short text. Here, where the processor runs a row-wise
// path (chacha_rows.h: x86-64), block 0 and the blocks of a message of up
// to three come in one call of it, two chains of two blocks, and so does
// the last part of a longer one short of a vector step. Elsewhere, and for
// the bulk of a longer message, libsodium's vector ChaCha20 draws them,
// which makes four or eight blocks for about the price of one: block 0 and
// the first of the message in one call, a last part short of a vector step
// as a whole step. A short text's Poly1305 input is laid out in one buffer
// and taken in one call, where libsodium's AEAD makes an update of each part:
// of poly1305.h's up to 192 bytes, of libsodium's beyond.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t IetfAeadKeyBytes = 32;
inline constexpr std::size_t IetfAeadNonceBytes = 12;
inline constexpr std::size_t IetfAeadTagBytes = 16;

// Writes the messageBytes of ciphertext, then the tag, to sealed.
void IetfAeadEncrypt(std::uint8_t* sealed, const std::uint8_t* message, std::size_t messageBytes,
                     const std::uint8_t* ad, std::size_t adBytes, const std::uint8_t nonce[IetfAeadNonceBytes],
                     const std::uint8_t key[IetfAeadKeyBytes]);

// Writes sealedBytes - IetfAeadTagBytes bytes of message and returns true
// when the tag matches; zeroes them when it doesn't; touches nothing when
// sealedBytes is shorter than a tag.
bool IetfAeadDecrypt(std::uint8_t* message, const std::uint8_t* sealed, std::size_t sealedBytes,
                     const std::uint8_t* ad, std::size_t adBytes, const std::uint8_t nonce[IetfAeadNonceBytes],
                     const std::uint8_t key[IetfAeadKeyBytes]);
