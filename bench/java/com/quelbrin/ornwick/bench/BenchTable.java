package com.quelbrin.ornwick.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.function.DoubleFunction;
import java.util.function.DoublePredicate;

/**
 * Gathers the figures of one {@code make bench} run into one Markdown table:
 * each of ours beside its peer, with the ratio and, where there is one, the
 * target. Prints it and writes it to the file given first.
 *
 * <p>Arguments: the table file, a header line (machine, compiler, runs), then
 * the result files: Google Benchmark CSV (medians) and lines of
 * {@code name<TAB>value...} from the JVM harness and the Wine hosts. A
 * figure is named by its file's name and its own: {@code codec.encode.ours.256}
 * from {@code encode/ours/256} in codec.csv, {@code jvm.ours.protect.16.t1}
 * as the JVM harness writes it. A missing file leaves its rows out, with a
 * note; so does a figure that no row shows.
 *
 * <p>A row is one call of {@link #row}, with the figures looked up by
 * {@link #nanos} or {@link #perSecond}; a row whose figures weren't
 * measured is left out.
 */
public final class BenchTable {
    private static final int[] CODEC_SIZES = {256, 4096, 1 << 20};
    private static final String[][] CODEC_PEERS = {
        {"openssl", "OpenSSL EVP_%sBlock"},
        {"libsodium", "libsodium"},
        {"libb64", "libb64"},
        {"memcpy", "memcpy of the input"},
    };
    private static final int[] CALL_SIZES = {16, 256, 4096};
    private static final String[] WIDTHS = {"win32", "win64"};
    private static final String CORES = "jvm.cores";

    /** A bound on ours ÷ its figure; NONE shows none. */
    private static final class Target {
        static final Target NONE = new Target("", ratio -> true, null);

        final String bound;
        final DoublePredicate holds;
        /** Why this machine can't judge it; null when it can. */
        final String unjudged;

        private Target(String bound, DoublePredicate holds, String unjudged) {
            this.bound = bound;
            this.holds = holds;
            this.unjudged = unjudged;
        }

        static Target atMost(double bound) {
            return new Target("<= " + number(bound), ratio -> ratio <= bound, null);
        }

        static Target atLeast(double bound) {
            return new Target(">= " + number(bound), ratio -> ratio >= bound, null);
        }

        static Target below(double bound) {
            return new Target("< " + number(bound), ratio -> ratio < bound, null);
        }

        /** At least that many times one thread's throughput, judged where each thread can have a core. */
        static Target scaling(double bound, int threads, double cores) {
            if (cores >= threads) {
                return atLeast(bound);
            }
            String allows = Double.isNaN(cores) ? "cores unknown"
                    : String.format(Locale.ROOT, "%.0f cores allow at most %.0f", cores, cores);
            return new Target(">= " + number(bound) + " on " + threads + " cores", ratio -> true, allows);
        }

        private static String number(double bound) {
            return bound == Math.rint(bound) ? String.format(Locale.ROOT, "%.0f", bound)
                    : String.format(Locale.ROOT, "%s", bound);
        }
    }

    private final Map<String, double[]> figures = new TreeMap<>();
    private final Set<String> shown = new HashSet<>();
    private final StringBuilder table = new StringBuilder();
    private final StringBuilder notes = new StringBuilder();
    private int missed;
    private int unjudged;

    private BenchTable() {
    }

    public static void main(String[] args) throws IOException {
        BenchTable t = new BenchTable();
        for (int i = 2; i < args.length; ++i) {
            t.read(Paths.get(args[i]));
        }
        t.build(args[1]);
        String text = t.table.toString() + t.notes;
        System.out.print(text);
        Files.write(Paths.get(args[0]), text.getBytes(StandardCharsets.UTF_8));
    }

    private void read(Path file) throws IOException {
        if (!Files.exists(file)) {
            notes.append("\nNot measured: ").append(file.getFileName()).append(" is missing.\n");
            return;
        }
        List<String> lines = Files.readAllLines(file, StandardCharsets.UTF_8);
        String prefix = file.getFileName().toString().replaceAll("\\.[a-z]+$", "");
        for (String line : lines) {
            if (line.startsWith("\"")) {
                readBenchmarkRow(prefix, line);
            } else if (!line.isEmpty() && line.indexOf('\t') > 0) {
                String[] fields = line.split("\t");
                double[] values = new double[fields.length - 1];
                for (int i = 1; i < fields.length; ++i) {
                    values[i - 1] = Double.parseDouble(fields[i]);
                }
                figures.put(fields[0], values);
            }
        }
    }

    // name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
    private void readBenchmarkRow(String prefix, String line) {
        String[] fields = line.split(",", -1);
        String name = fields[0].replace("\"", "");
        if (!name.endsWith("_median") || fields.length < 6) {
            return;
        }
        name = prefix + "." + name.substring(0, name.length() - "_median".length()).replace('/', '.');
        double nanos = Double.parseDouble(fields[2]) * unitNanos(fields[4]);
        double bytesPerSecond = fields[5].isEmpty() ? 0 : Double.parseDouble(fields[5]);
        figures.put(name, new double[] {nanos, bytesPerSecond});
    }

    private static double unitNanos(String unit) {
        switch (unit) {
            case "us":
                return 1e3;
            case "ms":
                return 1e6;
            case "s":
                return 1e9;
            default:
                return 1;
        }
    }

    /** Nanoseconds per call (on each thread) of a figure; NaN when it wasn't measured. */
    private double nanos(String name) {
        return value(name, 0);
    }

    /** Bytes or calls per second of a figure, all its threads together; NaN when it wasn't measured. */
    private double perSecond(String name) {
        return value(name, 1);
    }

    private double value(String name, int field) {
        shown.add(name);
        double[] figure = figures.get(name);
        return figure == null || figure.length <= field ? Double.NaN : figure[field];
    }

    private void build(String header) {
        table.append(header).append("\n\n");
        table.append("| what | size | ours | beside | its figure | ours ÷ it | target |\n");
        table.append("|---|---|---:|---|---:|---:|---|\n");
        codecRows();
        keyRows();
        textRows();
        sealRows();
        callRows();
        wineRows();
        for (String name : figures.keySet()) {
            if (!shown.contains(name)) {
                notes.append("\nIn no row: ").append(name).append(".\n");
            }
        }
        notes.append(missed == 0 ? "\nEvery target holds" : "\n" + missed + " target(s) missed")
                .append(unjudged == 0 ? ".\n" : "; " + unjudged + " not judged on this machine.\n");
    }

    private void codecRows() {
        for (String op : new String[] {"encode", "decode"}) {
            String block = op.equals("encode") ? "Encode" : "Decode";
            double target = op.equals("encode") ? 2.0 : 1.5;
            for (int size : CODEC_SIZES) {
                double ours = perSecond("codec." + op + ".ours." + size);
                for (String[] peer : CODEC_PEERS) {
                    boolean targeted = peer[0].equals("openssl") && size != 4096;
                    row("Base64" + block, bytes(size), BenchTable::speed, ours, String.format(peer[1], block),
                            perSecond("codec." + op + "." + peer[0] + "." + size),
                            targeted ? Target.atLeast(target) : Target.NONE);
                }
            }
        }
    }

    // The machine key for a seal: kept and checked once a second, beside a
    // stat of its file or a read of it on every call.
    private void keyRows() {
        String[][] peers = {
            {"", "key.key.stat", "the same with a stat per call"},
            {"", "key.key.read", "the file read on every call"},
            {".threads:8", "key.key.stat.threads:8", "the same with a stat per call"},
        };
        for (String[] peer : peers) {
            String threads = peer[0].isEmpty() ? "1 thread" : "8 threads";
            row("machine key, kept, checked once a second, " + threads, "32 B", BenchTable::time,
                    nanos("key.key.kept" + peer[0]), peer[2], nanos(peer[1]), Target.NONE);
        }
    }

    // The plaintext check: ASCII beside strlen and memchr, text of 3-byte
    // characters beside strlen.
    private void textRows() {
        for (String[] kind : new String[][] {{"ascii", "ASCII", "strlen", "memchr"}, {"cjk", "U+4E2D", "strlen"}}) {
            for (int size : CALL_SIZES) {
                for (int peer = 2; peer < kind.length; ++peer) {
                    row("ScanText, " + kind[1], bytes(size), BenchTable::speed,
                            perSecond("text." + kind[0] + ".ours." + size), kind[peer] + " of the same bytes",
                            perSecond("text." + kind[0] + "." + kind[peer] + "." + size), Target.NONE);
                }
            }
        }
    }

    // The seal and the open with the thread's kept subkey beside
    // XChaCha20-Poly1305 deriving it on every call.
    private void sealRows() {
        for (String op : new String[] {"seal", "open"}) {
            for (int size : new int[] {16, 256}) {
                row(op + ", subkey kept per thread", bytes(size + 1), BenchTable::time,
                        nanos("seal." + op + ".kept." + size), "subkey derived per " + op,
                        nanos("seal." + op + ".derived." + size), Target.NONE);
            }
        }
    }

    private void callRows() {
        Target scaling = Target.scaling(6, 8, nanos(CORES));
        row("Java arithmetic alone, 8 threads", "", BenchTable::rate, perSecond("jvm.machine.arithmetic.t8"),
                "the same on 1 thread", perSecond("jvm.machine.arithmetic.t1"), Target.NONE);
        for (String op : new String[] {"protect", "unprotect", "roundtrip"}) {
            String what = op.equals("roundtrip") ? "round trip" : entryPoint(op);
            for (int size : CALL_SIZES) {
                String chars = size + " chars";
                String ours = "jvm.ours." + op + "." + size;
                boolean targeted = !op.equals("roundtrip") && size <= 256;
                row(what + ", 1 thread", chars, BenchTable::time, nanos(ours + ".t1"), "JNI floor + XChaCha20-Poly1305",
                        floorAnd(op, size, "seal", "open"), targeted ? Target.atMost(1.3) : Target.NONE);
                row(what + ", 1 thread", chars, BenchTable::time, nanos(ours + ".t1"),
                        "JNI floor + ours, subkey kept", floorAnd(op, size, "keptseal", "keptopen"), Target.NONE);
                for (int threads : new int[] {1, 8}) {
                    String t = ".t" + threads;
                    row(what + ", " + threads + (threads == 1 ? " thread" : " threads"), chars, BenchTable::time,
                            nanos(ours + t), "pure-Java peer", nanos("jvm.peer." + op + "." + size + t),
                            Target.below(1));
                }
                row(what + ", 8 threads", chars, BenchTable::rate, perSecond(ours + ".t8"), "ours on 1 thread",
                        perSecond(ours + ".t1"), scaling);
                if (!op.equals("roundtrip")) {
                    String floor = "jvm.floor." + op + "." + size;
                    row("JNI floor of " + what + ", 8 threads", chars, BenchTable::rate, perSecond(floor + ".t8"),
                            "the floor on 1 thread", perSecond(floor + ".t1"), Target.NONE);
                }
            }
        }
    }

    // The floor and the cryptography of the operation, per call, with the
    // seal and the open timed as named; NaN when unmeasured.
    private double floorAnd(String op, int size, String seal, String open) {
        double total = 0;
        if (!op.equals("unprotect")) {
            total += nanos("jvm.floor.protect." + size + ".t1") + nanos("jvm.crypto." + seal + "." + size + ".t1");
        }
        if (!op.equals("protect")) {
            total += nanos("jvm.floor.unprotect." + size + ".t1") + nanos("jvm.crypto." + open + "." + size + ".t1");
        }
        return total;
    }

    private void wineRows() {
        for (String width : WIDTHS) {
            for (String op : new String[] {"protect", "unprotect"}) {
                for (int size : CALL_SIZES) {
                    String at = "wine." + width + "." + op + "." + size;
                    row(entryPoint(op) + ", " + width + " DLL", size + " chars", BenchTable::time, nanos(at + ".dll"),
                            "crypt32 directly", nanos(at + ".crypt32"), Target.atMost(1.1));
                }
            }
        }
    }

    private static String entryPoint(String op) {
        return op.equals("protect") ? "CryptProtectData" : "CryptUnprotectData";
    }

    /**
     * One row: ours beside its figure, both shown in the given unit, their
     * ratio and the target it is held to; left out when either is NaN.
     */
    private void row(String what, String size, DoubleFunction<String> unit, double ours, String beside,
            double theirs, Target target) {
        if (Double.isNaN(ours) || Double.isNaN(theirs)) {
            return;
        }
        double ratio = ours / theirs;
        String mark = target.bound;
        if (target.unjudged != null) {
            ++unjudged;
            mark += " (not judged: " + target.unjudged + ")";
        } else if (!target.bound.isEmpty()) {
            boolean holds = target.holds.test(ratio);
            if (!holds) {
                ++missed;
            }
            mark += holds ? " (holds)" : " (MISSED)";
        }
        table.append(String.format(Locale.ROOT, "| %s | %s | %s | %s | %s | %.2f | %s |%n", what, size,
                unit.apply(ours), beside, unit.apply(theirs), ratio, mark));
    }

    private static String bytes(int size) {
        return size >= 1 << 20 ? (size >> 20) + " MiB" : size >= 1024 ? (size >> 10) + " KiB" : size + " B";
    }

    private static String speed(double bytesPerSecond) {
        return String.format(Locale.ROOT, "%.2f GB/s", bytesPerSecond / 1e9);
    }

    private static String time(double nanos) {
        return nanos >= 10_000 ? String.format(Locale.ROOT, "%.1f µs", nanos / 1e3)
                : String.format(Locale.ROOT, "%.0f ns", nanos);
    }

    private static String rate(double callsPerSecond) {
        return String.format(Locale.ROOT, "%.2f M calls/s", callsPerSecond / 1e6);
    }
}
