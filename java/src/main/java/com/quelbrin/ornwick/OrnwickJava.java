package com.quelbrin.ornwick;

/**
 * Seals texts to this machine with the platform's data protection service
 * (DPAPI on Windows, under the machine's key) and recovers them.
 *
 * <p>Both methods are safe to call from any number of threads. Neither throws
 * for a failure of its own: failure is a {@code null} result.
 *
 * <p>The native library is loaded with the class, from the file named by the
 * system property {@code ornwick.library.path} if set, else from the native
 * this jar bundles for the running platform (by way of a copy, checked
 * against the digest the jar records, in a private folder of the user's own:
 * on Linux in {@code ornwick.tmpdir} (default {@code java.io.tmpdir}) or else
 * the user's cache folder, on Windows in {@code %LOCALAPPDATA%}), else by
 * {@code System.loadLibrary("OrnwickJava")}. When none loads, the first use
 * of the class throws an {@link UnsatisfiedLinkError} that says what was
 * tried and why it failed.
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
