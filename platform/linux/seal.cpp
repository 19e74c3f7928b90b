#include "platform/linux/seal.h"

#include "platform/linux/thread_state.h"
#include "platform/linux/ietf_aead.h"
#include "platform/linux/wipe.h"

#include <sodium.h>

#include <cstring>

namespace {

constexpr unsigned PrefixBytes = crypto_core_hchacha20_INPUTBYTES;
constexpr unsigned IetfNonceBytes = IetfAeadNonceBytes;

static_assert(PrefixBytes == sizeof KeptSubkey::prefix);
static_assert(crypto_core_hchacha20_OUTPUTBYTES == sizeof KeptSubkey::subkey);
static_assert(crypto_core_hchacha20_KEYBYTES == MachineKeyBytes);
static_assert(PrefixBytes + IetfNonceBytes - 4 == SealedBlobNonceBytes);
static_assert(IetfAeadTagBytes == SealedBlobMacBytes);
static_assert(IetfAeadKeyBytes == sizeof KeptSubkey::subkey);

// XChaCha20-Poly1305 is ChaCha20-Poly1305-IETF under the subkey, with the
// nonce's last 8 bytes after 4 zero bytes.
void IetfNonce(std::uint8_t ietfNonce[IetfNonceBytes], const std::uint8_t nonce[SealedBlobNonceBytes])
{
    std::memset(ietfNonce, 0, 4);
    std::memcpy(ietfNonce + 4, nonce + PrefixBytes, SealedBlobNonceBytes - PrefixBytes);
}

// Neither the generation nor the nonce is secret, so plain comparisons do.
bool Holds(const KeptSubkey& slot, const std::uint8_t nonce[SealedBlobNonceBytes], std::uint64_t keyGeneration)
{
    return slot.generation == keyGeneration && std::memcmp(slot.prefix, nonce, PrefixBytes) == 0;
}

// The subkey of key and nonce for one call: the thread's seal subkey or its
// slot named by fill when either holds it, else derived anew into that slot;
// with no number or no page, derived into once for this call alone, which
// the caller wipes.
const std::uint8_t* SubkeyFor(KeptSubkey ThreadSealState::*fill, KeptSubkey& once,
                              const std::uint8_t nonce[SealedBlobNonceBytes],
                              const std::uint8_t key[MachineKeyBytes], std::uint64_t keyGeneration)
{
    ThreadSealState* state = keyGeneration != 0 ? CurrentThreadSealState() : nullptr;
    KeptSubkey* slot = &once;
    if (state != nullptr) {
        if (Holds(state->seal, nonce, keyGeneration))
            return state->seal.subkey;
        slot = &(state->*fill);
        if (Holds(*slot, nonce, keyGeneration))
            return slot->subkey;
    }
    // Wiped first, so that the slot reads "none" until it is whole.
    WipeBytes(slot, sizeof *slot);
    // libsodium's scalar HChaCha20, not the row-wise one (chacha_rows.h):
    // that takes half the instructions but, one block alone, is a single
    // chain of vector steps, and here half again as long in time.
    crypto_core_hchacha20(slot->subkey, nonce, key, nullptr);
    std::memcpy(slot->prefix, nonce, PrefixBytes);
    slot->generation = keyGeneration;
    return slot->subkey;
}

} // namespace

void SealWithThreadSubkey(std::uint8_t* sealed, const std::uint8_t* plain, std::size_t plainBytes,
                          const std::uint8_t* header, std::size_t headerBytes,
                          const std::uint8_t nonce[SealedBlobNonceBytes], const std::uint8_t key[MachineKeyBytes],
                          std::uint64_t keyGeneration)
{
    KeptSubkey once;
    const std::uint8_t* subkey = SubkeyFor(&ThreadSealState::seal, once, nonce, key, keyGeneration);
    std::uint8_t ietfNonce[IetfNonceBytes];
    IetfNonce(ietfNonce, nonce);
    IetfAeadEncrypt(sealed, plain, plainBytes, header, headerBytes, ietfNonce, subkey);
    if (subkey == once.subkey)
        WipeBytes(&once, sizeof once);
}

bool OpenWithThreadSubkey(std::uint8_t* plain, const std::uint8_t* sealed, std::size_t sealedBytes,
                          const std::uint8_t* header, std::size_t headerBytes,
                          const std::uint8_t nonce[SealedBlobNonceBytes], const std::uint8_t key[MachineKeyBytes],
                          std::uint64_t keyGeneration)
{
    // Nothing to open, so no subkey is worth deriving (or keeping).
    if (sealedBytes < SealedBlobMacBytes)
        return false;
    KeptSubkey once;
    const std::uint8_t* subkey = SubkeyFor(&ThreadSealState::open, once, nonce, key, keyGeneration);
    std::uint8_t ietfNonce[IetfNonceBytes];
    IetfNonce(ietfNonce, nonce);
    // Like libsodium's XChaCha20 open, this zeroes the plaintext when the tag doesn't match.
    const bool opened = IetfAeadDecrypt(plain, sealed, sealedBytes, header, headerBytes, ietfNonce, subkey);
    if (subkey == once.subkey)
        WipeBytes(&once, sizeof once);
    return opened;
}
