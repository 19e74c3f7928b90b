package com.quelbrin.ornwick.soak;

import com.quelbrin.ornwick.OrnwickJava;

import java.util.Arrays;

/**
 * Texts whose protected text is longer than a Java string can be: protect
 * must give null, not throw. Needs a heap of about 4 GB and as much again
 * outside it, so it runs from make large, never from make test. Exits 1 when
 * a result is not null or anything is thrown.
 */
public final class LargeTexts {
    private LargeTexts() {
    }

    public static void main(String[] args) {
        int failures = 0;
        // 1.61 G ASCII characters: protected text of more than 2^31 - 9.
        failures += expectNull("1,610,612,736 ASCII characters", repeat('a', 1_610_612_736));
        // 540 M of U+4E2D: 1.62 GB of modified UTF-8, the same again.
        failures += expectNull("540,000,000 of U+4E2D", repeat('\u4e2d', 540_000_000));
        System.exit(failures == 0 ? 0 : 1);
    }

    private static int expectNull(String what, String text) {
        try {
            String result = OrnwickJava.CryptProtectData(text);
            System.out.println(what + ": " + (result == null ? "null" : "a text of " + result.length()));
            return result == null ? 0 : 1;
        } catch (Throwable e) {
            System.out.println(what + ": " + e);
            return 1;
        }
    }

    private static String repeat(char c, int count) {
        char[] chars = new char[count];
        Arrays.fill(chars, c);
        return new String(chars);
    }
}
