package com.quelbrin.ornwick.bench;

/**
 * The cryptography of a blob alone, timed in C++ on the calling thread: the
 * layer's nonce and XChaCha20-Poly1305 as libsodium does it, the subkey
 * derived on every call; and the layer's seal and open, which keep the
 * thread's subkeys. Its natives live in the benchmark's own library beside the JNI
 * floor.
 */
final class SealingCrypto {
    static {
        System.load(System.getProperty("ornwick.bench.floor"));
    }

    private SealingCrypto() {
    }

    /** Nanoseconds that {@code calls} seals of a text of {@code characters} take; -1 on failure. */
    static native long sealNanos(int characters, long calls);

    /** Nanoseconds that {@code calls} opens take; -1 on failure. */
    static native long openNanos(int characters, long calls);

    /** Nanoseconds that {@code calls} of the layer's seals, its subkey kept, take; -1 on failure. */
    static native long keptSealNanos(int characters, long calls);

    /** Nanoseconds that {@code calls} of the layer's opens, its subkey kept, take; -1 on failure. */
    static native long keptOpenNanos(int characters, long calls);
}
