// The seal and the open: XChaCha20-Poly1305-IETF, with the subkey that its
// first step (HChaCha20 of the key and the nonce's first 16 bytes) derives
// kept per thread. A thread's nonces share those 16 bytes for a run of seals
// (nonce.h), so the subkey is the same for all of them under one key and is
// derived once for them, not per seal; so is the subkey of the blobs another
// thread or run sealed, which a process tends to open many of in a row.
#pragma once

#include "platform/linux/machine_key.h"
#include "platform/linux/sealed_blob.h"

#include <cstddef>
#include <cstdint>

// keyGeneration names key as LoadMachineKey does: a kept subkey is used only
// when it was derived from the key of that number and the same first 16
// nonce bytes, else one is derived afresh into the slot (the old one wiped).
// 0 names no key: the subkey is then derived for this call alone, wiped
// after and not kept; so is it when the thread has no wiped page.

// Writes the ciphertext of plainBytes bytes and its 16-byte tag to sealed,
// byte for byte what crypto_aead_xchacha20poly1305_ietf_encrypt writes. Uses
// and keeps the thread's seal subkey.
void SealWithThreadSubkey(std::uint8_t* sealed, const std::uint8_t* plain, std::size_t plainBytes,
                          const std::uint8_t* header, std::size_t headerBytes,
                          const std::uint8_t nonce[SealedBlobNonceBytes], const std::uint8_t key[MachineKeyBytes],
                          std::uint64_t keyGeneration);

// True exactly when crypto_aead_xchacha20poly1305_ietf_decrypt succeeds on
// the same bytes, writing the same sealedBytes - SealedBlobMacBytes bytes of
// plaintext; on a tag that doesn't match those bytes are zeroed, and when
// sealedBytes is shorter than a tag none is touched, as libsodium does. Uses
// the thread's seal subkey when it matches (a blob this thread sealed), else
// uses and keeps a second one, for opening.
bool OpenWithThreadSubkey(std::uint8_t* plain, const std::uint8_t* sealed, std::size_t sealedBytes,
                          const std::uint8_t* header, std::size_t headerBytes,
                          const std::uint8_t nonce[SealedBlobNonceBytes], const std::uint8_t key[MachineKeyBytes],
                          std::uint64_t keyGeneration);
