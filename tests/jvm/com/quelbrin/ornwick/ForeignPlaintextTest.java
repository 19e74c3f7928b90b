package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.stream.Stream;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Plaintexts that another program sealed, opened in a real JVM under
 * -Xcheck:jni: each gives exactly its string, or null. The rows come sealed
 * from seal_foreign_plaintexts, in the file that ornwick.test.foreign names.
 */
class ForeignPlaintextTest {
    static Stream<Arguments> rows() throws IOException {
        return Files.readAllLines(Paths.get(System.getProperty("ornwick.test.foreign")), StandardCharsets.UTF_8)
                .stream().map(line -> line.split("\t", -1))
                .map(fields -> Arguments.of(fields[0], fields[1], fields[2]));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void opensAsItsStringOrNull(String what, String protectedText, String expectedHex) throws IOException {
        String text = OrnwickJava.CryptUnprotectData(protectedText);
        if (expectedHex.equals("null"))
            assertNull(text);
        else
            assertEquals(expectedHex, modifiedUtf8Hex(text));
    }

    // writeUTF writes the modified UTF-8 form after a two-byte length.
    private static String modifiedUtf8Hex(String text) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        new DataOutputStream(bytes).writeUTF(text);
        StringBuilder hex = new StringBuilder();
        for (byte b : Arrays.copyOfRange(bytes.toByteArray(), 2, bytes.size()))
            hex.append(String.format("%02x", b & 0xff));
        return hex.toString();
    }
}
