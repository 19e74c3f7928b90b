package com.quelbrin.ornwick.bench;

/**
 * The sealing layer's cryptography alone (a random nonce and the seal, or the
 * open), timed in C++ on the calling thread. Its natives live in the
 * benchmark's own library beside the JNI floor.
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
}
