package com.quelbrin.ornwick.bench;

import com.quelbrin.ornwick.OrnwickJava;

import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

/**
 * The whole call through the JVM: protect, unprotect and the round trip at
 * 16, 256 and 4096 characters on 1 and 8 threads, beside the JNI string floor,
 * the sealing cryptography alone (timed in C++ on the same thread) and the
 * pure-Java peer, measured in rounds that take turns so that a
 * change in the machine's load falls on all of them alike: first every
 * figure on one thread, then every figure on eight.
 *
 * <p>Arguments: the number of rounds and the file that receives one line per
 * figure: {@code jvm.<what>.<operation>.<characters>.t<threads>}, the median
 * nanoseconds per call on each thread, and the median calls per second of
 * all threads together.
 */
public final class CallBench {
    private static final int[] SIZES = {16, 256, 4096};
    private static final int[] THREADS = {1, 8};
    private static final long ROUND_NANOS = 50_000_000L;
    private static final long WARM_UP_NANOS = 300_000_000L;

    private interface Call {
        /** One call; returns something of the result, so that it can't be left out. */
        int run() throws Exception;
    }

    private interface TimedCalls {
        /** Makes that many calls and returns the nanoseconds they took, as timed in C++. */
        long nanos(long calls);
    }

    private static final class Figure {
        final String name;
        final int threads;
        final Call call;
        final TimedCalls timed;
        long callsPerThread;
        final List<Long> wallNanos = new ArrayList<>();

        Figure(String name, int threads, Call call) {
            this(name, threads, call, null);
        }

        Figure(String name, TimedCalls timed) {
            this(name, 1, null, timed);
        }

        private Figure(String name, int threads, Call call, TimedCalls timed) {
            this.name = name;
            this.threads = threads;
            this.call = call;
            this.timed = timed;
        }
    }

    private CallBench() {
    }

    public static void main(String[] args) throws Exception {
        int rounds = Integer.parseInt(args[0]);
        JavaPeer peer = new JavaPeer();
        List<Figure> figures = new ArrayList<>();
        Random random = new Random(20240607L);
        for (int size : SIZES) {
            String text = randomText(random, size);
            String sealed = OrnwickJava.CryptProtectData(text);
            // The peer opens two texts by turns: its cipher won't take one nonce twice in a row.
            String[] peerSealed = {peer.protect(text), peer.protect(text)};
            ThreadLocal<int[]> turn = ThreadLocal.withInitial(() -> new int[1]);
            check(text.equals(OrnwickJava.CryptUnprotectData(sealed)), "our round trip");
            check(text.equals(peer.unprotect(peerSealed[0])), "the Java peer's round trip");
            int sealedLength = sealed.length();
            for (int threads : THREADS) {
                String at = "." + size + ".t" + threads;
                figures.add(new Figure("ours.protect" + at, threads, () -> OrnwickJava.CryptProtectData(text).length()));
                figures.add(new Figure("ours.unprotect" + at, threads,
                        () -> OrnwickJava.CryptUnprotectData(sealed).length()));
                figures.add(new Figure("ours.roundtrip" + at, threads,
                        () -> OrnwickJava.CryptUnprotectData(OrnwickJava.CryptProtectData(text)).length()));
                figures.add(new Figure("peer.protect" + at, threads, () -> peer.protect(text).length()));
                figures.add(new Figure("peer.unprotect" + at, threads, () -> peer.unprotect(peerSealed[turn.get()[0] ^= 1]).length()));
                figures.add(new Figure("peer.roundtrip" + at, threads,
                        () -> peer.unprotect(peer.protect(text)).length()));
                // The floor makes strings of the lengths that protect and unprotect return.
                figures.add(new Figure("floor.protect" + at, threads, () -> JniFloor.floor(text, sealedLength).length()));
                figures.add(new Figure("floor.unprotect" + at, threads, () -> JniFloor.floor(sealed, size).length()));
            }
            figures.add(new Figure("crypto.seal." + size + ".t1", calls -> SealingCrypto.sealNanos(size, calls)));
            figures.add(new Figure("crypto.open." + size + ".t1", calls -> SealingCrypto.openNanos(size, calls)));
        }

        // Rounds on one thread always run on the same one: handed round the
        // pool, each would start on a thread whose caches are cold.
        int poolSize = Arrays.stream(THREADS).max().getAsInt();
        ExecutorService pool = Executors.newFixedThreadPool(poolSize);
        ExecutorService single = Executors.newSingleThreadExecutor();
        try {
            for (Figure figure : figures) {
                calibrate(figure);
            }
            // One thread count at a time: rounds on 8 threads leave the next
            // rounds on one thread slower for a while, whatever they measure.
            for (int threads : THREADS) {
                for (int round = 0; round < rounds; ++round) {
                    for (Figure figure : figures) {
                        if (figure.threads == threads) {
                            figure.wallNanos.add(measure(threads == 1 ? single : pool, figure));
                        }
                    }
                }
            }
        } finally {
            pool.shutdownNow();
            single.shutdownNow();
        }

        try (PrintWriter out = new PrintWriter(Files.newBufferedWriter(Paths.get(args[1]), StandardCharsets.UTF_8))) {
            for (Figure figure : figures) {
                long wall = median(figure.wallNanos);
                double nanosPerCall = (double) wall / figure.callsPerThread;
                double callsPerSecond = figure.threads * figure.callsPerThread * 1e9 / wall;
                out.printf("jvm.%s\t%.1f\t%.1f%n", figure.name, nanosPerCall, callsPerSecond);
            }
        }
    }

    private static String randomText(Random random, int size) {
        StringBuilder text = new StringBuilder(size);
        for (int i = 0; i < size; ++i) {
            text.append((char) ('!' + random.nextInt(94)));
        }
        return text.toString();
    }

    private static void check(boolean holds, String what) {
        if (!holds) {
            throw new IllegalStateException(what + " gave a wrong result");
        }
    }

    /** Warms the call up on this thread and sizes a round to about ROUND_NANOS. */
    private static void calibrate(Figure figure) throws Exception {
        long calls = 0;
        long start = System.nanoTime();
        long elapsed;
        do {
            if (figure.timed != null) {
                check(figure.timed.nanos(100) >= 0, figure.name);
            } else {
                for (int i = 0; i < 100; ++i) {
                    figure.call.run();
                }
            }
            calls += 100;
            elapsed = System.nanoTime() - start;
        } while (elapsed < WARM_UP_NANOS);
        figure.callsPerThread = Math.max(1, calls * ROUND_NANOS / elapsed);
    }

    /** One round: every thread makes callsPerThread calls; returns the wall time. */
    private static long measure(ExecutorService pool, Figure figure) throws Exception {
        if (figure.timed != null) {
            return pool.submit(() -> figure.timed.nanos(figure.callsPerThread)).get();
        }
        CountDownLatch ready = new CountDownLatch(figure.threads);
        CountDownLatch start = new CountDownLatch(1);
        List<Future<Integer>> done = new ArrayList<>();
        for (int t = 0; t < figure.threads; ++t) {
            done.add(pool.submit(() -> {
                ready.countDown();
                start.await();
                int sink = 0;
                for (long i = 0; i < figure.callsPerThread; ++i) {
                    sink += figure.call.run();
                }
                return sink;
            }));
        }
        ready.await();
        long begin = System.nanoTime();
        start.countDown();
        for (Future<Integer> thread : done) {
            thread.get();
        }
        return System.nanoTime() - begin;
    }

    private static long median(List<Long> values) {
        List<Long> sorted = new ArrayList<>(values);
        sorted.sort(null);
        int middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted.get(middle) : (sorted.get(middle - 1) + sorted.get(middle)) / 2;
    }
}
