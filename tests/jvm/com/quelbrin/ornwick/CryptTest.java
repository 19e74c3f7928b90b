package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.Random;
import java.util.concurrent.Callable;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Both natives in a real JVM, loaded from the file the build made. */
class CryptTest {
    private static final String LONG_SAMPLE =
            "A secret long enough that its protected text runs over several lines of 76.";

    static Stream<Arguments> samples() {
        return Stream.of(
                Arguments.of("empty", ""),
                Arguments.of("ASCII", "Ornwick keeps this on this machine."),
                Arguments.of("non-ASCII", "Gr\u00fc\u00dfe, \u03a9\u03bc\u03ad\u03b3\u03b1, \u65e5\u672c\u8a9e, \u20ac"),
                // Modified UTF-8 carries U+0000 as C0 80, so it doesn't end the text.
                Arguments.of("U+0000 inside", "before\u0000after\u0000"),
                Arguments.of("supplementary", "key \ud83d\udd11 and \ud834\udd1e"),
                Arguments.of("lone high surrogate", "lone \ud800 high"),
                Arguments.of("lone low surrogate", "\udc00 lone low at the start"),
                Arguments.of("surrogates reversed", "\udc00\ud800"),
                Arguments.of("1 MiB", randomAscii(new Random(1), 1 << 20)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("samples")
    void protectsToOneLineOfBase64AndBack(String name, String text) {
        String protectedText = OrnwickJava.CryptProtectData(text);
        assertNotNull(protectedText);
        assertEquals(0, protectedText.length() % 4, "length a multiple of four");
        // Re-encoding what the strict RFC 4648 decoder read gives the same text
        // only if it is the standard alphabet, padded, with no line breaks.
        assertEquals(protectedText, Base64.getEncoder().encodeToString(Base64.getDecoder().decode(protectedText)));
        assertEquals(text, OrnwickJava.CryptUnprotectData(protectedText));
    }

    @Test
    void randomStringsComeBackExactly() {
        Random random = new Random(20240229);
        for (int i = 0; i < 300; i++) {
            String text = randomText(random, random.nextInt(300));
            assertEquals(text, OrnwickJava.CryptUnprotectData(OrnwickJava.CryptProtectData(text)), "string " + i);
        }
    }

    @Test
    void eightThreadsRoundTripExactly() throws Exception {
        final int threads = 8;
        final int roundTrips = 10_000;
        final CyclicBarrier start = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<Integer>> results = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                final int thread = t;
                results.add(pool.submit(new Callable<Integer>() {
                    @Override
                    public Integer call() throws Exception {
                        start.await();
                        int exact = 0;
                        for (int i = 0; i < roundTrips; i++) {
                            String text = "thread " + thread + " \u00e9\ud83d\udd11 " + i;
                            if (text.equals(OrnwickJava.CryptUnprotectData(OrnwickJava.CryptProtectData(text))))
                                exact++;
                        }
                        return exact;
                    }
                }));
            }
            for (int t = 0; t < threads; t++)
                assertEquals(roundTrips, results.get(t).get().intValue(), "exact round trips of thread " + t);
        } finally {
            pool.shutdownNow();
        }
    }

    static Stream<Arguments> refusedTexts() {
        String good = OrnwickJava.CryptProtectData(LONG_SAMPLE);
        String unpadded = good.replace("=", "");
        return Stream.of(
                Arguments.of("null", null),
                // No bytes at all: an empty blob, which nothing sealed.
                Arguments.of("empty", ""),
                Arguments.of("garbage", "this is not protected text!"),
                Arguments.of("only padding", "===="),
                Arguments.of("Base64 of no blob", Base64.getEncoder().encodeToString(LONG_SAMPLE.getBytes(StandardCharsets.US_ASCII))),
                // Dropping only the padding would lose nothing, so each cut loses bytes.
                Arguments.of("last character cut", unpadded.substring(0, unpadded.length() - 1)),
                Arguments.of("last group cut", good.substring(0, good.length() - 4)),
                Arguments.of("cut in half", good.substring(0, good.length() / 2)),
                // Line breaks are not cleaned: each shifts the grouping after it.
                Arguments.of("wrapped at 76 with LF", wrap(good, "\n")),
                Arguments.of("wrapped at 76 with CRLF", wrap(good, "\r\n")),
                Arguments.of("leading space", " " + good));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedTexts")
    void unprotectRefusesWithNull(String name, String text) {
        assertNull(OrnwickJava.CryptUnprotectData(text));
    }

    @Test
    void everyChangedCharacterIsRefused() {
        String good = OrnwickJava.CryptProtectData(LONG_SAMPLE);
        assertEquals(LONG_SAMPLE, OrnwickJava.CryptUnprotectData(good));
        String alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < good.length() && good.charAt(i) != '='; i++) {
            // Flipping the top bit of the character's value always changes a
            // decoded byte, even in a last group whose low bits are dropped.
            char changed = alphabet.charAt(alphabet.indexOf(good.charAt(i)) ^ 32);
            String text = good.substring(0, i) + changed + good.substring(i + 1);
            assertNull(OrnwickJava.CryptUnprotectData(text), "character " + i + " changed");
        }
    }

    @Test
    void protectOfNullIsNull() {
        assertNull(OrnwickJava.CryptProtectData(null));
    }

    private static String wrap(String text, String lineBreak) {
        StringBuilder wrapped = new StringBuilder();
        for (int i = 0; i < text.length(); i += 76) {
            if (i > 0)
                wrapped.append(lineBreak);
            wrapped.append(text, i, Math.min(text.length(), i + 76));
        }
        return wrapped.toString();
    }

    private static String randomAscii(Random random, int length) {
        char[] chars = new char[length];
        for (int i = 0; i < length; i++)
            chars[i] = (char) (' ' + random.nextInt(95));
        return new String(chars);
    }

    // Any UTF-16 units, lone surrogates and U+0000 included, with ASCII,
    // pairs and the edges of the modified UTF-8 byte lengths well represented.
    private static String randomText(Random random, int length) {
        final char[] edges = {0, 0x7f, 0x80, 0x7ff, 0x800, 0xffff, 0xd800, 0xdbff, 0xdc00, 0xdfff};
        StringBuilder text = new StringBuilder();
        while (text.length() < length) {
            switch (random.nextInt(5)) {
            case 0:
                text.append((char) (' ' + random.nextInt(95)));
                break;
            case 1:
                text.append(edges[random.nextInt(edges.length)]);
                break;
            case 2:
                text.appendCodePoint(0x10000 + random.nextInt(0x100000));
                break;
            default:
                text.append((char) random.nextInt(0x10000));
                break;
            }
        }
        return text.toString();
    }
}
