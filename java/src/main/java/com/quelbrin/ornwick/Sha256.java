package com.quelbrin.ornwick;

import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;

/**
 * The SHA-256 digest of a native as the jar records it, taken only when a
 * copy is written. A class of its own, so that a start that finds its copy
 * in place doesn't load it, nor the classes the JVM checks it against.
 */
final class Sha256 {
    private static final String HEX_DIGITS = "0123456789abcdef";

    private Sha256() {
    }

    /** The digest of bytes: 64 lowercase hex digits. */
    static String hex(byte[] bytes) {
        byte[] digest = sha256().digest(bytes);
        char[] hex = new char[2 * digest.length];
        for (int i = 0; i < digest.length; i++) {
            hex[2 * i] = HEX_DIGITS.charAt((digest[i] >> 4) & 0xf);
            hex[2 * i + 1] = HEX_DIGITS.charAt(digest[i] & 0xf);
        }
        return new String(hex);
    }

    private static MessageDigest sha256() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            // Every Java platform has SHA-256.
            throw new IllegalStateException(e);
        }
    }
}
