// CryptProtectData and CryptUnprotectData over libsodium's
// XChaCha20-Poly1305, under the machine key. Both go through seal.h, which
// keeps the thread's subkeys; opening takes its nonce from the blob.
#include "platform/linux/dpapi.h"

#include "platform/linux/key_ring.h"
#include "platform/linux/machine_key.h"
#include "platform/linux/nonce.h"
#include "platform/linux/random_bytes.h"
#include "platform/linux/seal.h"
#include "platform/linux/sealed_blob.h"

#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <limits>

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == SealedBlobNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == SealedBlobMacBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == MachineKeyBytes);

namespace {

// Only machine scope is implemented; no user interface is ever shown, so
// forbidding one is always honoured.
constexpr DWORD SupportedFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;

bool FlagsSupported(DWORD dwFlags)
{
    return (dwFlags & CRYPTPROTECT_LOCAL_MACHINE) != 0 && (dwFlags & ~SupportedFlags) == 0;
}

// sodium_init() takes a global lock on every call, which threads sealing at
// once would queue on; once it has succeeded it need not be called again.
// It draws random bytes, and where the kernel gives none (getrandom refused
// and no /dev/urandom) libsodium ends the process: so it is called only
// after a draw of our own has got some, and until then every call fails.
bool SodiumReady()
{
    static std::atomic<bool> ready{false};
    if (ready.load(std::memory_order_acquire))
        return true;
    std::uint8_t probe[16];
    if (!DrawRandomBytes(probe, sizeof probe) || sodium_init() < 0)
        return false;
    ready.store(true, std::memory_order_release);
    return true;
}

bool CallSupported(const DATA_BLOB* pDataIn, const DATA_BLOB* pOptionalEntropy, const void* pvReserved,
                   DWORD dwFlags, const DATA_BLOB* pDataOut)
{
    return pDataIn != nullptr && pDataOut != nullptr && (pDataIn->pbData != nullptr || pDataIn->cbData == 0)
        && pOptionalEntropy == nullptr && pvReserved == nullptr && FlagsSupported(dwFlags)
        && SodiumReady();
}

std::uint64_t DescriptionUnits(LPCWSTR szDataDescr)
{
    std::uint64_t units = 0;
    if (szDataDescr != nullptr)
        while (szDataDescr[units] != 0)
            ++units;
    return units;
}

} // namespace

extern "C" BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                                 void* pvReserved, CRYPTPROTECT_PROMPTSTRUCT*, DWORD dwFlags,
                                 DATA_BLOB* pDataOut)
{
    if (!CallSupported(pDataIn, pOptionalEntropy, pvReserved, dwFlags, pDataOut))
        return FALSE;

    const std::uint64_t units = DescriptionUnits(szDataDescr);
    const std::uint64_t headerBytes = SealedBlobHeaderBytesFor(units);
    const std::uint64_t blobBytes = headerBytes + SealedBlobNonceBytes + pDataIn->cbData + SealedBlobMacBytes;
    if (blobBytes > std::numeric_limits<DWORD>::max() || blobBytes > std::numeric_limits<std::size_t>::max())
        return FALSE;

    std::uint8_t key[MachineKeyBytes];
    std::uint64_t keyGeneration = 0;
    if (!LoadMachineKey(true, key, &keyGeneration))
        return FALSE;

    auto* blob = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(blobBytes)));
    bool sealed = false;
    if (blob != nullptr) {
        WriteSealedBlobHeader(blob, szDataDescr, static_cast<std::uint32_t>(units));
        std::uint8_t* nonce = blob + headerBytes;
        sealed = NextSealNonce(nonce);
        if (sealed) {
            SealWithThreadSubkey(nonce + SealedBlobNonceBytes, pDataIn->pbData, pDataIn->cbData, blob,
                                 headerBytes, nonce, key, keyGeneration);
            pDataOut->cbData = static_cast<DWORD>(blobBytes);
            pDataOut->pbData = blob;
        } else {
            std::free(blob);
        }
    }
    sodium_memzero(key, sizeof key);
    return sealed ? TRUE : FALSE;
}

extern "C" BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                                   void* pvReserved, CRYPTPROTECT_PROMPTSTRUCT*, DWORD dwFlags,
                                   DATA_BLOB* pDataOut)
{
    if (!CallSupported(pDataIn, pOptionalEntropy, pvReserved, dwFlags, pDataOut))
        return FALSE;

    SealedBlobParts parts;
    if (!ParseSealedBlob(pDataIn->pbData, pDataIn->cbData, &parts))
        return FALSE;
    const std::size_t plainBytes = parts.sealedBytes - SealedBlobMacBytes;

    std::uint8_t key[MachineKeyBytes];
    std::uint64_t keyGeneration = 0;
    if (!LoadMachineKey(false, key, &keyGeneration))
        return FALSE;

    // malloc(0) may return null, so even an empty plaintext gets one byte.
    auto* plain = static_cast<std::uint8_t*>(std::malloc(plainBytes + 1));
    auto* description = ppszDataDescr != nullptr
        ? static_cast<WCHAR*>(std::malloc((static_cast<std::size_t>(parts.units) + 1) * sizeof(WCHAR)))
        : nullptr;
    const bool buffers = plain != nullptr && (ppszDataDescr == nullptr || description != nullptr);
    struct Trial {
        std::uint8_t* plain;
        const SealedBlobParts* parts;
    } trial{plain, &parts};
    const KeyTrial open = [](void* context, const std::uint8_t* with, std::uint64_t generation) {
        const Trial& at = *static_cast<const Trial*>(context);
        return OpenWithThreadSubkey(at.plain, at.parts->sealed, at.parts->sealedBytes, at.parts->header,
                                    at.parts->headerBytes, at.parts->nonce, with, generation);
    };
    // The kept key may be one that has just been replaced: a blob it can't
    // open is tried once more with the key now at the path (that key comes
    // without a number, so its subkey is not kept), then under the retired
    // keys of the ring, newest first.
    const bool opened = buffers
        && (open(&trial, key, keyGeneration) || (RecheckMachineKey(key) && open(&trial, key, 0))
            || TryRetiredKeys(open, &trial, keyGeneration));
    sodium_memzero(key, sizeof key);

    if (!opened) {
        if (plain != nullptr)
            sodium_memzero(plain, plainBytes);
        std::free(plain);
        std::free(description);
        return FALSE;
    }
    if (description != nullptr) {
        ReadSealedBlobDescription(parts, description);
        *ppszDataDescr = description;
    }
    pDataOut->cbData = static_cast<DWORD>(plainBytes);
    pDataOut->pbData = plain;
    return TRUE;
}
