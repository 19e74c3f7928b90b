// The cryptography of a blob alone, timed in C++ on the JVM's own thread so
// that it shares the conditions of the calls it is set beside: for the bytes
// that protecting a text of the given length seals (its ASCII characters and
// their zero byte), the layer's nonce and libsodium's XChaCha20-Poly1305 seal,
// or its open, each deriving the subkey as the format defines; and the
// layer's own seal and open, which keep the thread's subkeys. No key file,
// allocation, codec or JNI strings.
#include "platform/linux/nonce.h"
#include "platform/linux/seal.h"
#include "platform/linux/sealed_blob.h"

#include <jni.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

// The description the bridge seals with, "W2KDummy", as the layer keeps it.
constexpr std::uint32_t HeaderBytes = SealedBlobHeaderBytes + 2 * 8;

// Each timing draws a key of its own, so each needs a number of its own:
// the thread's kept subkey is reused for a number it has seen.
std::atomic<std::uint64_t> lastKeyNumber{0};

struct Sealing {
    std::uint8_t key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    std::uint64_t keyNumber;
    std::uint8_t header[HeaderBytes];
    std::uint8_t nonce[SealedBlobNonceBytes];
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> sealed;
};

enum class Work { Seal, Open, KeptSeal, KeptOpen };

void Seal(Sealing& s)
{
    NextSealNonce(s.nonce);
    crypto_aead_xchacha20poly1305_ietf_encrypt(s.sealed.data(), nullptr, s.plain.data(), s.plain.size(), s.header,
                                               sizeof s.header, nullptr, s.nonce, s.key);
}

void KeptSeal(Sealing& s)
{
    NextSealNonce(s.nonce);
    SealWithThreadSubkey(s.sealed.data(), s.plain.data(), s.plain.size(), s.header, sizeof s.header, s.nonce, s.key,
                         s.keyNumber);
}

bool Open(Sealing& s)
{
    return crypto_aead_xchacha20poly1305_ietf_decrypt(s.plain.data(), nullptr, nullptr, s.sealed.data(),
                                                      s.sealed.size(), s.header, sizeof s.header, s.nonce, s.key)
        == 0;
}

bool KeptOpen(Sealing& s)
{
    return OpenWithThreadSubkey(s.plain.data(), s.sealed.data(), s.sealed.size(), s.header, sizeof s.header, s.nonce,
                                s.key, s.keyNumber);
}

// Nanoseconds that calls rounds of the work take; -1 on failure.
jlong Time(jint characters, jlong calls, Work work)
{
    if (sodium_init() < 0 || characters < 0 || calls < 1)
        return -1;
    Sealing s{};
    randombytes_buf(s.key, sizeof s.key);
    s.keyNumber = ++lastKeyNumber;
    s.plain.assign(static_cast<std::size_t>(characters) + 1, 'x');
    s.plain.back() = 0;
    s.sealed.resize(s.plain.size() + SealedBlobMacBytes);
    Seal(s);

    bool opened = true;
    const auto start = std::chrono::steady_clock::now();
    for (jlong i = 0; i < calls; ++i) {
        switch (work) {
        case Work::Seal:
            Seal(s);
            break;
        case Work::Open:
            opened = Open(s) && opened;
            break;
        case Work::KeptSeal:
            KeptSeal(s);
            break;
        case Work::KeptOpen:
            opened = KeptOpen(s) && opened;
            break;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return opened ? static_cast<jlong>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) : -1;
}

} // namespace

extern "C" JNIEXPORT jlong JNICALL Java_com_quelbrin_ornwick_bench_SealingCrypto_sealNanos(JNIEnv*, jclass,
                                                                                          jint characters,
                                                                                          jlong calls)
{
    return Time(characters, calls, Work::Seal);
}

extern "C" JNIEXPORT jlong JNICALL Java_com_quelbrin_ornwick_bench_SealingCrypto_openNanos(JNIEnv*, jclass,
                                                                                          jint characters,
                                                                                          jlong calls)
{
    return Time(characters, calls, Work::Open);
}

extern "C" JNIEXPORT jlong JNICALL Java_com_quelbrin_ornwick_bench_SealingCrypto_keptSealNanos(JNIEnv*, jclass,
                                                                                              jint characters,
                                                                                              jlong calls)
{
    return Time(characters, calls, Work::KeptSeal);
}

extern "C" JNIEXPORT jlong JNICALL Java_com_quelbrin_ornwick_bench_SealingCrypto_keptOpenNanos(JNIEnv*, jclass,
                                                                                              jint characters,
                                                                                              jlong calls)
{
    return Time(characters, calls, Work::KeptOpen);
}
