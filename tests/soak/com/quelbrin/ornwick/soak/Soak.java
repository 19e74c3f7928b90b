package com.quelbrin.ornwick.soak;

import com.quelbrin.ornwick.OrnwickJava;

import java.io.BufferedReader;
import java.io.FileReader;
import java.io.IOException;
import java.util.Random;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Protects and unprotects random strings from many threads at once and checks
 * that every one comes back exact. Resident memory is read after a warm-up and
 * at the end: a leak shows up as growth that scales with the number of calls.
 *
 * <p>Arguments: round trips in all, and threads. Exits 1 when any round trip
 * is wrong; memory growth alone never fails.
 */
public final class Soak {
    private static final long SEED = 0x0E1A5EEDL;

    private Soak() {
    }

    public static void main(String[] args) throws Exception {
        final long total = Long.parseLong(args[0]);
        final int threads = Integer.parseInt(args[1]);
        final long warmUp = total / 10;

        AtomicLong wrong = new AtomicLong();
        long started = System.nanoTime();
        runPhase(warmUp, threads, 0, wrong);
        long rssWarm = residentKiB();
        runPhase(total - warmUp, threads, threads, wrong);
        long rssEnd = residentKiB();
        double seconds = (System.nanoTime() - started) / 1e9;

        long growth = rssEnd - rssWarm;
        double bytesPerCall = growth * 1024.0 / (total - warmUp);
        System.out.printf("soak: %,d round trips over %d threads in %.1f s, %,d wrong%n", total, threads, seconds,
                wrong.get());
        System.out.printf("soak: resident memory after %,d warm-up round trips %,d KiB, at the end %,d KiB, "
                + "growth %+,d KiB (%.2f bytes per later round trip)%n", warmUp, rssWarm, rssEnd, growth,
                bytesPerCall);
        System.exit(wrong.get() == 0 ? 0 : 1);
    }

    /** Each thread does its share with its own random stream; the stream's number follows those of earlier phases. */
    private static void runPhase(long roundTrips, int threads, int firstStream, AtomicLong wrong)
            throws InterruptedException {
        Thread[] workers = new Thread[threads];
        for (int t = 0; t < threads; ++t) {
            final long share = roundTrips / threads + (t < roundTrips % threads ? 1 : 0);
            final Random random = new Random(SEED + firstStream + t);
            workers[t] = new Thread(() -> {
                for (long i = 0; i < share; ++i) {
                    String text = randomString(random);
                    String sealed = OrnwickJava.CryptProtectData(text);
                    String opened = sealed == null ? null : OrnwickJava.CryptUnprotectData(sealed);
                    if (!text.equals(opened) && wrong.incrementAndGet() <= 5) {
                        System.err.printf("soak: wrong round trip of a string of %d chars: %s%n", text.length(),
                                sealed == null ? "protect gave null" : opened == null ? "unprotect gave null"
                                        : "a different string came back");
                    }
                }
            });
            workers[t].start();
        }
        for (Thread worker : workers) {
            worker.join();
        }
    }

    /** Mostly short strings, now and then a long one; ASCII, any UTF-16 unit (U+0000 and lone surrogates included), and supplementary characters. */
    static String randomString(Random random) {
        int length = random.nextInt(16) == 0 ? random.nextInt(4096) : random.nextInt(48);
        StringBuilder text = new StringBuilder(length + 1);
        while (text.length() < length) {
            int kind = random.nextInt(10);
            if (kind < 6) {
                text.append((char) (0x20 + random.nextInt(0x5F)));
            } else if (kind < 9) {
                text.append((char) random.nextInt(0x10000));
            } else {
                text.appendCodePoint(0x10000 + random.nextInt(0x100000));
            }
        }
        return text.toString();
    }

    private static long residentKiB() throws IOException {
        // Garbage from the calls is not what is measured.
        System.gc();
        System.gc();
        try (BufferedReader status = new BufferedReader(new FileReader("/proc/self/status"))) {
            for (String line = status.readLine(); line != null; line = status.readLine()) {
                if (line.startsWith("VmRSS:")) {
                    return Long.parseLong(line.replaceAll("[^0-9]", ""));
                }
            }
        }
        throw new IOException("no VmRSS in /proc/self/status");
    }
}
