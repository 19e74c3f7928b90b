#include "platform/linux/seal.h"

#include "platform/linux/fork_wiped.h"

#include <sodium.h>

#include <cstring>

namespace {

constexpr unsigned PrefixBytes = crypto_core_hchacha20_INPUTBYTES;
constexpr unsigned IetfNonceBytes = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;

static_assert(PrefixBytes == sizeof ThreadSealState::subkeyNonce);
static_assert(crypto_core_hchacha20_OUTPUTBYTES == sizeof ThreadSealState::subkey);
static_assert(crypto_core_hchacha20_KEYBYTES == MachineKeyBytes);
static_assert(PrefixBytes + IetfNonceBytes - 4 == SealedBlobNonceBytes);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == SealedBlobMacBytes);

// XChaCha20-Poly1305 is ChaCha20-Poly1305-IETF under the subkey, with the
// nonce's last 8 bytes after 4 zero bytes.
void SealUnder(const std::uint8_t subkey[crypto_core_hchacha20_OUTPUTBYTES], std::uint8_t* sealed,
               const std::uint8_t* plain, std::size_t plainBytes, const std::uint8_t* header,
               std::size_t headerBytes, const std::uint8_t nonce[SealedBlobNonceBytes])
{
    std::uint8_t ietfNonce[IetfNonceBytes] = {};
    std::memcpy(ietfNonce + 4, nonce + PrefixBytes, SealedBlobNonceBytes - PrefixBytes);
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed, nullptr, plain, plainBytes, header, headerBytes, nullptr,
                                              ietfNonce, subkey);
}

} // namespace

void SealWithThreadSubkey(std::uint8_t* sealed, const std::uint8_t* plain, std::size_t plainBytes,
                          const std::uint8_t* header, std::size_t headerBytes,
                          const std::uint8_t nonce[SealedBlobNonceBytes], const std::uint8_t key[MachineKeyBytes],
                          std::uint64_t keyGeneration)
{
    ThreadSealState* state = keyGeneration != 0 ? CurrentThreadSealState() : nullptr;
    if (state == nullptr) {
        std::uint8_t subkey[crypto_core_hchacha20_OUTPUTBYTES];
        crypto_core_hchacha20(subkey, nonce, key, nullptr);
        SealUnder(subkey, sealed, plain, plainBytes, header, headerBytes, nonce);
        sodium_memzero(subkey, sizeof subkey);
        return;
    }
    // Neither the generation nor the nonce is secret, so plain comparisons do.
    if (state->subkeyGeneration != keyGeneration || std::memcmp(state->subkeyNonce, nonce, PrefixBytes) != 0) {
        sodium_memzero(state->subkey, sizeof state->subkey);
        state->subkeyGeneration = 0;
        crypto_core_hchacha20(state->subkey, nonce, key, nullptr);
        std::memcpy(state->subkeyNonce, nonce, PrefixBytes);
        state->subkeyGeneration = keyGeneration;
    }
    SealUnder(state->subkey, sealed, plain, plainBytes, header, headerBytes, nonce);
}
