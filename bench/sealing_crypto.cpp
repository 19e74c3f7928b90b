// The cryptography of a blob alone (blob_crypto.h), timed in C++ on the JVM's
// own thread so that it shares the conditions of the calls it is set beside.
#include "bench/blob_crypto.h"

#include <jni.h>
#include <sodium.h>

#include <chrono>
#include <cstddef>

namespace {

enum class Work { Seal, Open, KeptSeal, KeptOpen };

// Nanoseconds that calls rounds of the work take; -1 on failure.
jlong Time(jint characters, jlong calls, Work work)
{
    if (sodium_init() < 0 || characters < 0 || calls < 1)
        return -1;
    BlobCrypto blob = NewBlobCrypto(static_cast<std::size_t>(characters));

    bool opened = true;
    const auto start = std::chrono::steady_clock::now();
    for (jlong i = 0; i < calls; ++i) {
        switch (work) {
        case Work::Seal:
            SealAsLibsodium(blob);
            break;
        case Work::Open:
            opened = OpenAsLibsodium(blob) && opened;
            break;
        case Work::KeptSeal:
            SealKept(blob);
            break;
        case Work::KeptOpen:
            opened = OpenKept(blob) && opened;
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
