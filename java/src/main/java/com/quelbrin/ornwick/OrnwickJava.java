package com.quelbrin.ornwick;

/**
 * Seals texts to this machine with the platform's data protection service
 * (DPAPI on Windows, under the machine's key; on Linux the jar's own sealing
 * layer, under the machine key file) and recovers them.
 *
 * <p>Both methods are safe to call from any number of threads. Neither throws
 * for a failure of its own: failure is a {@code null} result.
 *
 * <p>The jar carries the natives for Windows x86, x86_64 and aarch64 and Linux
 * x86_64 and aarch64. On Linux the key is the file {@code ORNWICK_MACHINE_KEY}
 * names (an absolute path), else {@code /var/lib/ornwick/machine.key}; a key
 * that others than root or the caller could change is refused, which makes
 * the call return {@code null} with the reason on standard error. The package
 * description tells the rules in full.
 *
 * <p>The native library is loaded with the class, from the file named by the
 * system property {@code ornwick.library.path} if set, else from the native
 * this jar bundles for the running platform (by way of a copy, checked
 * against the digest the jar records, in a private folder of the user's own:
 * on Linux in {@code ornwick.tmpdir} (default {@code java.io.tmpdir}) or else
 * the user's cache folder, on Windows in {@code %LOCALAPPDATA%}), else by
 * {@code System.loadLibrary("OrnwickJava")}. When none loads, the first use
 * of the class throws an {@link UnsatisfiedLinkError} that says what was
 * tried and why it failed, and later uses a {@link NoClassDefFoundError}.
 *
 * <p>On JDK 24 and later, enable native access for the jar:
 * {@code --enable-native-access=com.quelbrin.ornwick} on the module path,
 * {@code --enable-native-access=ALL-UNNAMED} on the class path. Without it
 * the JVM warns, and under {@code --illegal-native-access=deny} the first use
 * of the class throws an {@link ExceptionInInitializerError}.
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
