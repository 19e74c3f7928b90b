/**
 * Seals texts to this machine and recovers them: {@link
 * com.quelbrin.ornwick.OrnwickJava#CryptProtectData(String)} returns one line
 * of Base64 that only this machine can open, {@link
 * com.quelbrin.ornwick.OrnwickJava#CryptUnprotectData(String)} returns the
 * text it holds. Failure is a {@code null} result, never an exception.
 *
 * <h2>Platforms</h2>
 * The jar carries the native library for Windows (the Windows Data Protection
 * API, DPAPI, under the machine's key) and for Linux (a sealing layer of its
 * own, XChaCha20-Poly1305 under a machine key file), on the processors that
 * the README's "Platforms" table lists, and loads the one for the running JVM
 * by itself. Its classes are
 * for Java 8 and later; on Java 9 and later the jar is the named module
 * {@code com.quelbrin.ornwick}, which {@code jlink} can put in an image.
 *
 * <h2>The machine key on Linux</h2>
 * The key file is the one the environment variable {@code ORNWICK_MACHINE_KEY}
 * names, which must be an absolute path, else
 * {@code /var/lib/ornwick/machine.key}. The first protect creates a missing
 * key file; of folders it makes {@code /var/lib/ornwick} alone, so a key
 * that {@code ORNWICK_MACHINE_KEY} names goes in a folder that exists.
 * Whoever can read it can unseal, so it is used only when no one but root
 * and the calling user could have changed it or anything on the way to it
 * (the trust rule, told in full in the project's docs/linux-sealing.md). A
 * key the rule refuses makes
 * the call return {@code null} and writes the reason to standard error; an
 * unreadable or wrongly sized key, or none when unprotecting, also gives
 * {@code null}.
 *
 * <h2>Native access on JDK 24 and later</h2>
 * Those JDKs warn when a library loads a native without native access
 * enabled. Add {@code --enable-native-access=com.quelbrin.ornwick} to the
 * {@code java} command when the jar is on the module path, or
 * {@code --enable-native-access=ALL-UNNAMED} when it is on the class path, and
 * to the JVM that runs the tests (the README's "Native access" tells how for
 * Maven and Gradle, and for older JDKs). {@code java -jar ornwick.jar} needs
 * nothing: its manifest enables it. Under {@code --illegal-native-access=deny}
 * without the option, the first use of {@code OrnwickJava} throws an
 * {@link java.lang.ExceptionInInitializerError} caused by an
 * {@code IllegalCallerException}.
 *
 * <h2>When the native does not load</h2>
 * The native is loaded when {@code OrnwickJava} is first used, from the
 * file the system property {@code ornwick.library.path} names, else from a
 * checked copy of the one the jar carries, else by
 * {@code System.loadLibrary("OrnwickJava")}; where the copy goes and what is
 * checked, the project's docs/loader.md tells. When none loads, that first use
 * throws an {@link java.lang.UnsatisfiedLinkError} whose message says what
 * was tried and why it failed, and every later use in the same class loader
 * throws a {@link java.lang.NoClassDefFoundError} ("Could not initialize
 * class"), whose cause carries the first message.
 */
package com.quelbrin.ornwick;
