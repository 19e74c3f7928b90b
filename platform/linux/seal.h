// The seal itself: XChaCha20-Poly1305-IETF, with the subkey that its first
// step (HChaCha20 of the key and the nonce's first 16 bytes) derives kept per
// thread. A thread's nonces share those 16 bytes (nonce.h), so the subkey is
// the same for all its seals under one key and is derived once, not per seal.
#pragma once

#include "platform/linux/machine_key.h"
#include "platform/linux/sealed_blob.h"

#include <cstddef>
#include <cstdint>

// Writes the ciphertext of plainBytes bytes and its 16-byte tag to sealed,
// byte for byte what crypto_aead_xchacha20poly1305_ietf_encrypt writes.
// keyGeneration names key as LoadMachineKey does: the thread's subkey is
// used only when it was derived from the key of that number and the same
// first 16 nonce bytes, else derived afresh (the old one wiped). 0 names no
// key: the subkey is then derived for this seal alone and not kept.
void SealWithThreadSubkey(std::uint8_t* sealed, const std::uint8_t* plain, std::size_t plainBytes,
                          const std::uint8_t* header, std::size_t headerBytes,
                          const std::uint8_t nonce[SealedBlobNonceBytes], const std::uint8_t key[MachineKeyBytes],
                          std::uint64_t keyGeneration);
