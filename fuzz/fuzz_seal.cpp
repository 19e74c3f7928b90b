// The seal and the open with the thread's kept subkeys (platform/linux/seal.h)
// against libsodium's XChaCha20-Poly1305, over a run of steps the input
// spells: keys loaded and loaded again, each under a new number as
// LoadMachineKey numbers them (or none, for a key that isn't kept); seals
// under a few nonce prefixes; opens of what was sealed, under any of the
// keys, intact or damaged. Every seal must be libsodium's bytes and every
// open libsodium's answer and bytes: so a subkey kept for one key is never
// used once the key has changed, and a blob sealed under one key never
// opens as if under another. The thread's kept subkeys live on from one
// input to the next, as they do in a process, so numbers are never reused.
#include "fuzz/aead_fuzzing.h"
#include "platform/linux/machine_key.h"
#include "platform/linux/seal.h"
#include "platform/linux/sealed_blob.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t PrefixBytes = 16;
constexpr std::size_t Keys = 3;
constexpr std::size_t Prefixes = 3;
constexpr std::size_t MostBlobs = 8;
constexpr std::size_t MostPlainBytes = 600;
constexpr std::size_t MostHeaderBytes = 40;

[[noreturn]] void Fail(const char* why)
{
    std::fprintf(stderr, "fuzz_seal: %s\n", why);
    std::abort();
}

// The last number handed out: across every input, as in one process.
std::uint64_t lastGeneration = 0;

struct LoadedKey {
    Bytes bytes = Bytes(MachineKeyBytes);
    std::uint64_t generation = 0;
};

struct Blob {
    Bytes header;
    Bytes nonce;
    Bytes sealed;
};

Bytes SealOurs(const Bytes& plain, const Bytes& header, const Bytes& nonce, const LoadedKey& key)
{
    const ExactCall exact(key.bytes, nonce, header, plain, plain.size() + SealedBlobMacBytes);
    SealWithThreadSubkey(exact.out.get(), exact.in.get(), plain.size(), exact.ad.get(), header.size(),
                         exact.nonce.get(), exact.key.get(), key.generation);
    return exact.Output();
}

Bytes SealLibsodium(const Bytes& plain, const Bytes& header, const Bytes& nonce, const LoadedKey& key)
{
    Bytes sealed(plain.size() + SealedBlobMacBytes);
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plain.data(), plain.size(), header.data(),
                                               header.size(), nullptr, nonce.data(), key.bytes.data());
    return sealed;
}

std::size_t PlainBytes(std::size_t sealedBytes)
{
    return sealedBytes >= SealedBlobMacBytes ? sealedBytes - SealedBlobMacBytes : 0;
}

Opened OpenOurs(const Blob& blob, const LoadedKey& key)
{
    const ExactCall exact(key.bytes, blob.nonce, blob.header, blob.sealed, PlainBytes(blob.sealed.size()));
    const bool ok = OpenWithThreadSubkey(exact.out.get(), exact.in.get(), blob.sealed.size(), exact.ad.get(),
                                         blob.header.size(), exact.nonce.get(), exact.key.get(), key.generation);
    return {ok, exact.Output()};
}

Opened OpenLibsodium(const Blob& blob, const LoadedKey& key)
{
    // A byte more, so that an empty plaintext still has a pointer to give.
    Opened out{false, Bytes(PlainBytes(blob.sealed.size()) + 1, Untouched)};
    out.ok = crypto_aead_xchacha20poly1305_ietf_decrypt(out.plain.data(), nullptr, nullptr, blob.sealed.data(),
                                                        blob.sealed.size(), blob.header.data(), blob.header.size(),
                                                        blob.nonce.data(), key.bytes.data())
        == 0;
    out.plain.pop_back();
    return out;
}

// A copy of blob with one bit of its header, nonce or sealed bytes flipped,
// or its sealed bytes cut short, or as it is.
Blob Damaged(Blob blob, FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return blob;
    case 1:
        blob.sealed.resize(input.ConsumeIntegralInRange<std::size_t>(0, blob.sealed.size() - 1));
        return blob;
    default:
        break;
    }
    const std::uint64_t bits = BitsIn({&blob.header, &blob.nonce, &blob.sealed});
    FlipBit({&blob.header, &blob.nonce, &blob.sealed}, input.ConsumeIntegralInRange<std::uint64_t>(0, bits - 1));
    return blob;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::array<LoadedKey, Keys> keys;
    for (LoadedKey& key : keys) {
        key.bytes = Padded(input.ConsumeBytes<std::uint8_t>(MachineKeyBytes), MachineKeyBytes);
        key.generation = ++lastGeneration;
    }
    std::array<Bytes, Prefixes> prefixes;
    for (Bytes& prefix : prefixes)
        prefix = Padded(input.ConsumeBytes<std::uint8_t>(PrefixBytes), PrefixBytes);
    std::vector<Blob> blobs;

    while (input.remaining_bytes() != 0) {
        LoadedKey& key = keys[input.ConsumeIntegralInRange<std::size_t>(0, Keys - 1)];
        switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0: {
            // The key read again: new bytes or the same, under a new number,
            // or none when it can't be kept.
            if (input.ConsumeBool())
                key.bytes = Padded(input.ConsumeBytes<std::uint8_t>(MachineKeyBytes), MachineKeyBytes);
            key.generation = input.ConsumeBool() ? ++lastGeneration : 0;
            break;
        }
        case 1: {
            Blob blob;
            blob.nonce = prefixes[input.ConsumeIntegralInRange<std::size_t>(0, Prefixes - 1)];
            const Bytes count = Padded(input.ConsumeBytes<std::uint8_t>(SealedBlobNonceBytes - PrefixBytes),
                                       SealedBlobNonceBytes - PrefixBytes);
            blob.nonce.insert(blob.nonce.end(), count.begin(), count.end());
            blob.header = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, MostHeaderBytes));
            const Bytes plain
                = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, MostPlainBytes));
            blob.sealed = SealOurs(plain, blob.header, blob.nonce, key);
            if (blob.sealed != SealLibsodium(plain, blob.header, blob.nonce, key))
                Fail("a seal differs from libsodium's: a subkey of another key or prefix");
            if (blobs.size() < MostBlobs)
                blobs.push_back(blob);
            else
                blobs[input.ConsumeIntegralInRange<std::size_t>(0, MostBlobs - 1)] = blob;
            break;
        }
        default: {
            if (blobs.empty())
                break;
            const Blob blob = Damaged(blobs[input.ConsumeIntegralInRange<std::size_t>(0, blobs.size() - 1)], input);
            const Opened ours = OpenOurs(blob, key);
            const Opened libsodium = OpenLibsodium(blob, key);
            if (ours.ok != libsodium.ok)
                Fail(ours.ok ? "opened what libsodium refuses: a subkey of another key or prefix"
                             : "refused what libsodium opens");
            if (ours.plain != libsodium.plain)
                Fail("the plaintext buffer differs from libsodium's");
            break;
        }
        }
    }
    return 0;
}
