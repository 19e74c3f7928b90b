package com.quelbrin.ornwick;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * A service's JVM for the rotation tests: {@code seal <stop file>} seals
 * "text N" every few milliseconds, each protected text a line on standard
 * output, until the stop file exists; {@code open} opens every line of
 * standard input, names on standard error each that gave null, and exits 1
 * when any did.
 */
final class SealingService {
    private SealingService() {
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("seal")) {
            File stop = new File(args[1]);
            for (int n = 0; !stop.exists(); n++) {
                String sealed = OrnwickJava.CryptProtectData("text " + n);
                System.out.println(sealed == null ? "null" : sealed);
                System.out.flush();
                Thread.sleep(5);
            }
            return;
        }
        int failed = 0;
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
        int n = 0;
        for (String line; (line = in.readLine()) != null; n++) {
            if (!("text " + n).equals(OrnwickJava.CryptUnprotectData(line))) {
                System.err.println("line " + n + " did not open");
                failed++;
            }
        }
        System.exit(failed == 0 ? 0 : 1);
    }
}
