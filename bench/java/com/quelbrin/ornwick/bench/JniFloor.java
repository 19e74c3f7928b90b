package com.quelbrin.ornwick.bench;

/**
 * The JNI string floor: a native that takes a string's characters and makes
 * a string of the length asked for, and does nothing else. Its library,
 * built for the benchmark only, is named by {@code -Dornwick.bench.floor}.
 */
final class JniFloor {
    static {
        System.load(System.getProperty("ornwick.bench.floor"));
    }

    private JniFloor() {
    }

    static native String floor(String text, int resultLength);
}
