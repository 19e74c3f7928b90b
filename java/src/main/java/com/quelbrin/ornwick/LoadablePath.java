package com.quelbrin.ornwick;

import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;

/**
 * Whether the JVM can hand a path to the platform's library loader. The
 * JDK passes System.load's path (made canonical first) to HotSpot in
 * {@code sun.jnu.encoding}, and on Windows HotSpot calls the narrow
 * LoadLibrary (JDK 8 through current), so a character that the ANSI code
 * page lacks arrives as '?' and names another file; the file calls of NIO
 * take wide characters and never see the loss. The check is the JDK's own
 * conversion, through the same charset; Windows' decoding of the bytes with
 * its code page tables is out of reach, and differs from the JDK's charset
 * for a few characters (in cp936, U+20AC and U+2641), and JDKs before the
 * backports of JDK-8272352 keep the locale's code page in sun.jnu.encoding
 * where the system's is UTF-8 (65001): such a path passes and won't load.
 */
final class LoadablePath {
    static final String ENCODING_PROPERTY = "sun.jnu.encoding";
    // LoadLibrary takes MAX_PATH (260) characters with the terminating
    // zero: the JDK puts \\?\ before long paths for its file calls, never
    // for the load, so a longer path is written and checked, then won't load.
    static final int WINDOWS_LONGEST_PATH = 259;
    // What the loader puts below a place: a folder (for one run, the
    // longest: ornwick-natives, a dash and up to 20 digits) and the kept
    // copy (<64 hex digits>-OrnwickJava.dll), each after a separator.
    static final int LONGEST_ENTRY = 1 + (WindowsFolders.TEMPORARY_FOLDER + "-").length() + 20 + 1
            + NativeLoader.DIGEST_LENGTH + 1 + (NativeLoader.LIBRARY_NAME + ".dll").length();

    private LoadablePath() {
    }

    /** Whether charset encodes path and decodes what it made back to path, character for character. */
    static boolean encodable(String path, Charset charset) {
        // UTF-8 refuses only a lone surrogate, and gives back what it
        // encoded: told without an encoder and a decoder, which a JVM that
        // has just started makes slowly.
        if (charset.equals(StandardCharsets.UTF_8))
            return !hasLoneSurrogate(path);
        try {
            ByteBuffer bytes = charset.newEncoder().onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT).encode(CharBuffer.wrap(path));
            return charset.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT).decode(bytes).toString().equals(path);
        } catch (CharacterCodingException | UnsupportedOperationException e) {
            return false;
        }
    }

    private static boolean hasLoneSurrogate(String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (Character.isHighSurrogate(c) && i + 1 < text.length() && Character.isLowSurrogate(text.charAt(i + 1)))
                i++;
            else if (Character.isSurrogate(c))
                return true;
        }
        return false;
    }

    /** Null when a library below place can be loaded by its path (on Windows, one no longer than it takes); else why not. */
    static String refusal(File place, boolean windows) throws IOException {
        Charset charset = jnuCharset();
        String canonical = place.getCanonicalPath();
        if (!encodable(canonical, charset))
            return canonical + " can't be loaded from: the JVM hands a library's path to the system in its "
                    + ENCODING_PROPERTY + " (" + charset.name() + "), which lacks some of the path's characters";
        if (windows && canonical.length() + LONGEST_ENTRY > WINDOWS_LONGEST_PATH)
            return canonical + " can't be loaded from: a copy's path there could be " + (canonical.length() + LONGEST_ENTRY)
                    + " characters, and Windows loads a library by a path of " + WINDOWS_LONGEST_PATH + " at most";
        return null;
    }

    private static Charset jnuCharset() {
        String name = System.getProperty(ENCODING_PROPERTY);
        try {
            if (name != null)
                return Charset.forName(name);
        } catch (IllegalArgumentException e) {
            // The JVM falls back the same way.
        }
        return Charset.defaultCharset();
    }
}
