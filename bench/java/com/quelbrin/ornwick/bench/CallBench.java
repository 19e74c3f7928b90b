package com.quelbrin.ornwick.bench;

import com.quelbrin.ornwick.OrnwickJava;

import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

/**
 * The whole call through the JVM: protect, unprotect and the round trip at
 * 16, 256 and 4096 characters on 1 and 8 threads, beside the JNI string floor,
 * the cryptography of a blob alone (timed in C++ on one thread) and the
 * pure-Java peer; and arithmetic alone, which shows how far the machine lets
 * eight threads go at the moment.
 *
 * <p>A call's figure is its throughput: the calls that all its threads
 * complete in a fixed window, after a warm-up in the same round. Each round
 * measures every call on one thread and then on eight, so that a change in
 * the machine's load falls on both counts alike. Timing a fixed number of
 * calls and waiting for the slowest thread would measure the slowest vCPU
 * instead, on a machine whose vCPUs run at unequal speeds.
 *
 * <p>Arguments: the number of rounds and the file that receives the figures
 * as Google Benchmark's JSON ({@link BenchJson}): each call named
 * {@code <operation>/<whose>/<characters>/threads:<n>} (an unprotect
 * opens texts from different seals by turns; {@code reopen/ours} opens one
 * text again and again), with the median
 * nanoseconds per call on each thread and the median calls per second of all
 * threads together (items_per_second); the cryptography alone
 * {@code seal|open/libsodium|kept/<characters>}; and the report's context
 * gives the processors the JVM may use.
 *
 * <p>A harness of its own: JMH, the well-kept one, comes neither from
 * Debian nor from npm, the registries the build installs from.
 */
public final class CallBench {
    private static final int[] SIZES = {16, 256, 4096};
    private static final int[] THREADS = {1, 8};
    private static final long ROUND_WARM_UP_MILLIS = 25;
    private static final long WINDOW_MILLIS = 100;
    private static final long TIMED_WARM_UP_NANOS = 300_000_000L;

    private interface Call {
        /** One call; returns something of the result, so that it can't be left out. */
        int run() throws Exception;
    }

    private interface TimedCalls {
        /** Makes that many calls and returns the nanoseconds they took, as timed in C++. */
        long nanos(long calls);
    }

    /** A call made from Java, counted on each of THREADS in every round. */
    private static final class Counted {
        final String name;
        final Call call;
        final List<List<Double>> callsPerSecond = new ArrayList<>();

        Counted(String name, Call call) {
            this.name = name;
            this.call = call;
            for (int i = 0; i < THREADS.length; ++i) {
                callsPerSecond.add(new ArrayList<>());
            }
        }
    }

    /** Work timed in C++ on one thread, over a number of calls sized to the window. */
    private static final class Timed {
        final String name;
        final TimedCalls timed;
        long calls;
        final List<Double> nanosPerCall = new ArrayList<>();

        Timed(String name, TimedCalls timed) {
            this.name = name;
            this.timed = timed;
        }
    }

    /** Where the threads of one round are: warming up, counting, or done. */
    private static final class Phase {
        static final int WARMING = 0;
        static final int COUNTING = 1;
        static final int DONE = 2;
        volatile int now = WARMING;
    }

    private CallBench() {
    }

    public static void main(String[] args) throws Exception {
        int rounds = Integer.parseInt(args[0]);
        JavaPeer peer = new JavaPeer();
        List<Counted> counted = new ArrayList<>();
        List<Timed> timed = new ArrayList<>();
        // What the machine allows at the moment: work that shares nothing
        // between threads, neither memory nor the collector.
        counted.add(new Counted("arithmetic", () -> arithmetic((int) System.nanoTime())));
        Random random = new Random(20240607L);
        for (int size : SIZES) {
            // An unprotect opens texts from different seals by turns; the
            // reopen row opens one text again and again, finding its subkey kept.
            Texts.OfSize texts = new Texts.OfSize(random, size, peer);
            String text = texts.text;
            String sealed = texts.ours[0];
            int sealedLength = sealed.length();
            String at = "/" + size;
            counted.add(new Counted("protect/ours" + at, () -> OrnwickJava.CryptProtectData(text).length()));
            counted.add(new Counted("unprotect/ours" + at,
                    () -> OrnwickJava.CryptUnprotectData(texts.nextOurs()).length()));
            counted.add(new Counted("reopen/ours" + at, () -> OrnwickJava.CryptUnprotectData(sealed).length()));
            counted.add(new Counted("roundtrip/ours" + at,
                    () -> OrnwickJava.CryptUnprotectData(OrnwickJava.CryptProtectData(text)).length()));
            counted.add(new Counted("protect/peer" + at, () -> peer.protect(text).length()));
            counted.add(new Counted("unprotect/peer" + at, () -> peer.unprotect(texts.nextPeers()).length()));
            counted.add(new Counted("roundtrip/peer" + at, () -> peer.unprotect(peer.protect(text)).length()));
            // The floor makes strings of the lengths that protect and unprotect return.
            counted.add(new Counted("protect/floor" + at, () -> JniFloor.floor(text, sealedLength).length()));
            counted.add(new Counted("unprotect/floor" + at, () -> JniFloor.floor(texts.nextOurs(), size).length()));
            timed.add(new Timed("seal/libsodium" + at, calls -> SealingCrypto.sealNanos(size, calls)));
            timed.add(new Timed("open/libsodium" + at, calls -> SealingCrypto.openNanos(size, calls)));
            timed.add(new Timed("seal/kept" + at, calls -> SealingCrypto.keptSealNanos(size, calls)));
            timed.add(new Timed("open/kept" + at, calls -> SealingCrypto.keptOpenNanos(size, calls)));
        }

        // One thread always runs on the same one, so that its thread-local
        // state is made once; the pool has a thread for each of the most.
        ExecutorService pool = Executors.newFixedThreadPool(THREADS[THREADS.length - 1]);
        ExecutorService single = Executors.newSingleThreadExecutor();
        try {
            // A first round, not kept, compiles every call at every thread count.
            for (Counted figure : counted) {
                for (int threads : THREADS) {
                    callsPerSecond(threads == 1 ? single : pool, figure.call, threads);
                }
            }
            for (Timed figure : timed) {
                calibrate(single, figure);
            }
            for (int round = 0; round < rounds; ++round) {
                for (Counted figure : counted) {
                    for (int i = 0; i < THREADS.length; ++i) {
                        int threads = THREADS[i];
                        figure.callsPerSecond.get(i).add(callsPerSecond(threads == 1 ? single : pool, figure.call,
                                threads));
                    }
                }
                // The timed work takes turns at going first: the first timing
                // after the counted calls ran about 40 % slow, which then
                // falls on each in turn and drops out of the medians.
                for (int i = 0; i < timed.size(); ++i) {
                    Timed figure = timed.get((round + i) % timed.size());
                    figure.nanosPerCall.add(single.submit(() -> nanosPerCall(figure)).get());
                }
            }
        } finally {
            pool.shutdownNow();
            single.shutdownNow();
        }

        BenchJson report = new BenchJson(rounds);
        for (Counted figure : counted) {
            for (int i = 0; i < THREADS.length; ++i) {
                double callsPerSecond = median(figure.callsPerSecond.get(i));
                report.add(figure.name + "/threads:" + THREADS[i], THREADS[i], THREADS[i] * 1e9 / callsPerSecond,
                        Collections.singletonMap("items_per_second", callsPerSecond));
            }
        }
        for (Timed figure : timed) {
            double nanos = median(figure.nanosPerCall);
            report.add(figure.name, 1, nanos, Collections.singletonMap("items_per_second", 1e9 / nanos));
        }
        report.write(Paths.get(args[1]));
    }

    /** About a microsecond of xorshift on registers alone. */
    private static int arithmetic(int seed) {
        int x = seed | 1;
        for (int i = 0; i < 400; ++i) {
            x ^= x << 13;
            x ^= x >>> 17;
            x ^= x << 5;
        }
        return x;
    }

    private static void check(boolean holds, String what) {
        if (!holds) {
            throw new IllegalStateException(what + " gave a wrong result");
        }
    }

    /**
     * One round: the threads call for ROUND_WARM_UP_MILLIS, then count their
     * calls for WINDOW_MILLIS; returns the calls per second of all together.
     */
    private static double callsPerSecond(ExecutorService pool, Call call, int threads) throws Exception {
        Phase phase = new Phase();
        CountDownLatch started = new CountDownLatch(threads);
        List<Future<long[]>> counts = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            counts.add(pool.submit(() -> {
                started.countDown();
                int sink = 0;
                while (phase.now == Phase.WARMING) {
                    sink += call.run();
                }
                long calls = 0;
                while (phase.now == Phase.COUNTING) {
                    sink += call.run();
                    ++calls;
                }
                return new long[] {calls, sink};
            }));
        }
        started.await();
        Thread.sleep(ROUND_WARM_UP_MILLIS);
        long begin = System.nanoTime();
        phase.now = Phase.COUNTING;
        Thread.sleep(WINDOW_MILLIS);
        phase.now = Phase.DONE;
        long window = System.nanoTime() - begin;
        long calls = 0;
        for (Future<long[]> count : counts) {
            calls += count.get()[0];
        }
        return calls * 1e9 / window;
    }

    /** One round of timed work, warmed up as a counted one is: its calls cost, in nanoseconds each. */
    private static double nanosPerCall(Timed figure) {
        long warmUp = Math.max(1, figure.calls * ROUND_WARM_UP_MILLIS / WINDOW_MILLIS);
        long nanos = figure.timed.nanos(warmUp) < 0 ? -1 : figure.timed.nanos(figure.calls);
        check(nanos >= 0, figure.name);
        return (double) nanos / figure.calls;
    }

    /** Warms the timed work up on its thread and sizes its calls to about the window. */
    private static void calibrate(ExecutorService single, Timed figure) throws Exception {
        long calls = 0;
        long nanos = 0;
        while (nanos < TIMED_WARM_UP_NANOS) {
            long took = single.submit(() -> figure.timed.nanos(100)).get();
            check(took >= 0, figure.name);
            calls += 100;
            nanos += took;
        }
        figure.calls = Math.max(1, calls * WINDOW_MILLIS * 1_000_000L / nanos);
    }

    private static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        sorted.sort(null);
        int middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted.get(middle) : (sorted.get(middle - 1) + sorted.get(middle)) / 2;
    }
}
