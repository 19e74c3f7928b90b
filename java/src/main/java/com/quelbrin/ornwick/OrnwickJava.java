package com.quelbrin.ornwick;

/**
 * Seals texts to this machine with the platform's data protection service
 * (DPAPI on Windows, under the machine's key; on Linux the jar's own sealing
 * layer, under the machine key file) and recovers them.
 *
 * <p>Both methods are safe to call from any number of threads. Neither throws
 * for a failure of its own: failure is a {@code null} result.
 *
 * <p>The native library is loaded with the class. The {@linkplain com.quelbrin.ornwick package description} tells
 * which platforms the jar carries it for, the machine key's rules on Linux, where the native is loaded from and
 * what the first use throws when none loads ({@link UnsatisfiedLinkError}), and what JDK 24 and later need
 * (native access, without which it may throw an {@link ExceptionInInitializerError}).
 */
public final class OrnwickJava {
    static {
        NativeLoader.load();
    }

    private OrnwickJava() {
    }

    /**
     * Seals {@code text} so that only this machine can open it.
     *
     * @param text the text to protect
     * @return the protected text, one line of Base64; {@code null} when
     *         {@code text} is null or the service refuses to seal it
     */
    public static native String CryptProtectData(String text);

    /**
     * Recovers the text that {@link #CryptProtectData(String)} protected.
     *
     * @param protectedText protected text made on this machine
     * @return the original text; {@code null} when {@code protectedText} is
     *         null, damaged, or was not sealed on this machine
     */
    public static native String CryptUnprotectData(String protectedText);
}
