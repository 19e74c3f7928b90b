package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** {@code java -jar ornwick.jar protect | unprotect}. */
class CommandLineTest {
    @TempDir
    File folder;

    // The cases that want nothing on standard error run under a key that is
    // already there: a protect that makes it announces it there.
    @BeforeAll
    static void makeTheKey() {
        assertNotNull(OrnwickJava.CryptProtectData("makes the machine key"));
    }

    @Test
    void multiLineNonAsciiTextComesBackByteForByte() throws Exception {
        // U+FFFD among them, which is UTF-8 like any other character.
        byte[] text = "Zeile eins: Gr\u00fc\u00dfe\r\n\u043a\u043b\u044e\u0447 \ud83d\udd11 \ufffd\n\n\tlast line, no newline"
                .getBytes(StandardCharsets.UTF_8);
        // A JVM whose own default charset can't carry the text.
        JarRun protect = JarRun.start(folder, text, Arrays.asList("-Dfile.encoding=US-ASCII"), "protect").finish();
        assertEquals(0, protect.exitStatus, protect.err);
        String line = new String(protect.out, StandardCharsets.US_ASCII);
        assertTrue(line.endsWith(System.lineSeparator()), "ends with a newline");
        assertEquals(1, line.split("\n", -1).length - 1, "one line");

        JarRun unprotect = JarRun.start(folder, protect.out, Arrays.asList("-Dfile.encoding=US-ASCII"), "unprotect")
                .finish();
        assertEquals(0, unprotect.exitStatus, unprotect.err);
        assertArrayEquals(text, unprotect.out);
        assertEquals("", unprotect.err);
    }

    @Test
    void badTextExitsOneWithAMessageAndNothingOnStandardOutput() throws Exception {
        JarRun run = JarRun.run(folder, "not protected text\n".getBytes(StandardCharsets.US_ASCII), "unprotect");
        assertEquals(1, run.exitStatus);
        assertEquals(0, run.out.length);
        assertTrue(run.err.startsWith("ornwick: "), run.err);
        assertEquals(1, run.err.split("\n", -1).length - 1, "one line: " + run.err);
    }

    @Test
    void nativeAccessDeniedSaysHowToAllowIt() throws Exception {
        String feature = System.getProperty("java.specification.version");
        assumeTrue(!feature.startsWith("1.") && Integer.parseInt(feature) >= 24,
                "native access is refused only from JDK 24 on, with --illegal-native-access=deny");
        byte[] text = "secret".getBytes(StandardCharsets.US_ASCII);
        List<String> deny = Arrays.asList("--illegal-native-access=deny");
        // The jar's manifest enables it for java -jar.
        JarRun jar = JarRun.start(folder, text, deny, "protect").finish();
        assertEquals(0, jar.exitStatus, jar.err);
        assertEquals("", jar.err);

        JarRun classPath = JarRun.startFromClassPath(folder, text, deny, "protect").finish();
        assertEquals(1, classPath.exitStatus);
        assertEquals(0, classPath.out.length);
        assertTrue(classPath.err.startsWith("ornwick: ") && classPath.err.contains("--enable-native-access=ALL-UNNAMED"),
                classPath.err);
    }

    static Stream<Arguments> unreadableInputs() {
        return Stream.of(
                Arguments.of("<&-", "it is closed"),
                Arguments.of("0>stdin-write-only", "it is open for writing only"),
                Arguments.of("<.", "Is a directory"));
    }

    // Closed, the JVM's own first file sits on descriptor 0; it must not be
    // read as the text.
    @ParameterizedTest(name = "{0}")
    @MethodSource("unreadableInputs")
    void unreadableStandardInputExitsOneAndSaysWhy(String redirection, String reason) throws Exception {
        for (String command : new String[] {"protect", "unprotect"}) {
            JarRun run = JarRun.runWithInput(folder, redirection, command);
            assertEquals(1, run.exitStatus, command + ": " + run.err);
            assertEquals(0, run.out.length);
            assertEquals("ornwick: could not read standard input: " + reason + "\n", run.err);
        }
    }

    @Test
    void aLibraryThatDoesNotLoadIsReportedWithOnePrefix() throws Exception {
        JarRun run = JarRun.start(folder, "text".getBytes(StandardCharsets.US_ASCII),
                Arrays.asList("-Dornwick.library.path=" + new File(folder, "missing.so")), "protect").finish();
        assertEquals(1, run.exitStatus);
        assertTrue(run.err.startsWith("ornwick: the library named by"), run.err);
    }

    static Stream<Arguments> refusals() {
        byte[] none = new byte[0];
        return Stream.of(
                Arguments.of("unknown command", new String[] {"seal"}, none, 2),
                Arguments.of("no command", new String[0], none, 2),
                // The secret never comes from the command line.
                Arguments.of("text as an argument", new String[] {"protect", "secret"}, none, 2),
                Arguments.of("not UTF-8", new String[] {"protect"}, new byte[] {'a', (byte) 0xff}, 1),
                Arguments.of("not UTF-8: an overlong '/'", new String[] {"protect"},
                        new byte[] {(byte) 0xc0, (byte) 0xaf}, 1),
                Arguments.of("not UTF-8: a surrogate", new String[] {"protect"},
                        new byte[] {(byte) 0xed, (byte) 0xa0, (byte) 0x80}, 1),
                Arguments.of("not UTF-8: cut short", new String[] {"protect"}, new byte[] {'a', (byte) 0xe2, (byte) 0x82}, 1),
                Arguments.of("not UTF-8: above U+10FFFF", new String[] {"protect"},
                        new byte[] {(byte) 0xf4, (byte) 0x90, (byte) 0x80, (byte) 0x80}, 1),
                Arguments.of("empty protected text", new String[] {"unprotect"}, "  \n".getBytes(StandardCharsets.US_ASCII), 1),
                Arguments.of("recovers a lone surrogate", new String[] {"unprotect"},
                        OrnwickJava.CryptProtectData("\ud800").getBytes(StandardCharsets.US_ASCII), 1));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void refusalsWriteNothingToStandardOutput(String name, String[] args, byte[] stdin, int status) {
        Streams streams = new Streams();
        assertEquals(status, Main.run(args, new ByteArrayInputStream(stdin), streams.out, streams.errStream));
        assertEquals(0, streams.out.size());
        String err = streams.err();
        assertTrue(status == 2 ? err.startsWith("usage: ") : err.startsWith("ornwick: "), err);
    }

    @Test
    void helpGoesToStandardOutput() {
        Streams streams = new Streams();
        assertEquals(0, Main.run(new String[] {"--help"}, new ByteArrayInputStream(new byte[0]), streams.out,
                streams.errStream));
        assertTrue(new String(streams.out.toByteArray(), StandardCharsets.US_ASCII).startsWith("usage: "));
        assertEquals("", streams.err());
    }

    @Test
    void surroundingWhiteSpaceOfProtectedTextIsIgnored() {
        byte[] text = "\u0000 and \u00e9, exactly\n".getBytes(StandardCharsets.UTF_8);
        Streams protect = new Streams();
        assertEquals(0, Main.run(new String[] {"protect"}, new ByteArrayInputStream(text), protect.out,
                protect.errStream));
        String padded = " \t\r\n" + new String(protect.out.toByteArray(), StandardCharsets.US_ASCII) + "\r\n\n ";
        Streams unprotect = new Streams();
        assertEquals(0, Main.run(new String[] {"unprotect"},
                new ByteArrayInputStream(padded.getBytes(StandardCharsets.US_ASCII)), unprotect.out,
                unprotect.errStream));
        assertArrayEquals(text, unprotect.out.toByteArray());
        assertEquals("", unprotect.err());
    }

    /** So many bytes of ASCII, made as they are read, with a count of those read. */
    private static final class Generated extends InputStream {
        private final long size;
        long read;

        Generated(long size) {
            this.size = size;
        }

        @Override
        public int read() {
            if (read == size)
                return -1;
            read++;
            return 'a';
        }

        @Override
        public int read(byte[] buffer, int offset, int length) {
            if (read == size)
                return -1;
            int n = (int) Math.min(length, size - read);
            Arrays.fill(buffer, offset, offset + n, (byte) 'a');
            read += n;
            return n;
        }
    }

    static final long THREE_GIB = 3L << 30;

    // Given more than the heap can hold, the JVM says so in one line, not
    // with an OutOfMemoryError and its stack trace.
    @Test
    void inputLargerThanTheHeapExitsOneWithOneLine() throws Exception {
        for (String command : new String[] {"protect", "unprotect"}) {
            Generated input = new Generated(THREE_GIB);
            JarRun run = JarRun.startFedBy(folder, input, Arrays.asList("-Xmx32m"), command).finish();
            assertEquals(1, run.exitStatus, command + ": " + run.err);
            assertEquals(0, run.out.length);
            assertEquals("ornwick: standard input is too large for this JVM's memory: give it more with -Xmx\n",
                    run.err, command);
            assertTrue(input.read < THREE_GIB, "read to the end");
        }
    }

    // The real limits are the bridge's (bridge/sizes.h, which the build reads
    // into Limits): protected text is one string of at most the JDK's soft
    // maximum array length, and the longest text with its zero byte makes the
    // longest blob whose Base64, 4 * ceil(bytes / 3) characters, fits in one.
    @Test
    void theLimitsAreTheBridges() {
        assertEquals(Integer.MAX_VALUE - 8, Main.LONGEST_PROTECTED_INPUT);
        long blob = Main.LONGEST_TEXT_INPUT + 1L;
        assertTrue(4 * ((blob + 2) / 3) <= Main.LONGEST_PROTECTED_INPUT, "the longest text's protected text fits");
        assertTrue(4 * ((blob + 3) / 3) > Main.LONGEST_PROTECTED_INPUT, "a byte more would fit too");
    }

    // Input longer than protect or unprotect can take is refused as soon as
    // the first byte too many has been read; the longest is taken. (With
    // lower limits, so that the heap needn't hold the real ones.)
    @Test
    void inputOverTheLimitIsRefusedOnceItIsOverAndTheLongestIsTaken() {
        int longest = 100_000;
        for (String command : new String[] {"protect", "unprotect"}) {
            Generated over = new Generated(THREE_GIB);
            Streams refused = new Streams();
            assertEquals(1, Main.run(new String[] {command}, over, refused.out, refused.errStream, longest, longest));
            assertEquals(0, refused.out.size());
            assertEquals("ornwick: standard input is too long "
                    + (command.equals("protect") ? "to protect" : "to be protected text")
                    + ": more than 100,000 bytes\n", refused.err(), command);
            assertEquals(longest + 1, over.read, command + ": read on");
        }
        Generated exactly = new Generated(longest);
        Streams taken = new Streams();
        assertEquals(0, Main.run(new String[] {"protect"}, exactly, taken.out, taken.errStream, longest, longest),
                taken.err());
        assertEquals(longest, exactly.read);
        String text = OrnwickJava.CryptUnprotectData(new String(taken.out.toByteArray(), StandardCharsets.US_ASCII).trim());
        assertEquals(longest, text.length());
    }

    private static final class Streams {
        final ByteArrayOutputStream out = new ByteArrayOutputStream();
        private final ByteArrayOutputStream errBytes = new ByteArrayOutputStream();
        final PrintStream errStream = new PrintStream(errBytes, true);

        String err() {
            return new String(errBytes.toByteArray(), StandardCharsets.UTF_8);
        }
    }
}
