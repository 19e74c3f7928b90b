package com.quelbrin.ornwick.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * Gathers the figures of one {@code make bench} run into one Markdown table:
 * each of ours beside its peer, with the ratio and, where there is one, the
 * target. Prints it and writes it to the file given first.
 *
 * <p>Arguments: the table file, a header line (machine, compiler, runs), then
 * the result files: Google Benchmark CSV (medians) of the codec, and lines
 * of {@code name<TAB>value...} from the JVM harness and the Wine hosts. A missing file leaves its rows out, with a note.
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

    private final Map<String, double[]> figures = new HashMap<>();
    private final StringBuilder table = new StringBuilder();
    private final StringBuilder notes = new StringBuilder();
    private int missed;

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

    private void build(String header) {
        table.append(header).append("\n\n");
        table.append("| what | size | ours | beside | its figure | ours ÷ it | target |\n");
        table.append("|---|---|---:|---|---:|---:|---|\n");
        codecRows();
        textRows();
        callRows();
        wineRows();
        notes.append(missed == 0 ? "\nEvery target holds.\n" : "\n" + missed + " target(s) missed.\n");
    }

    private void codecRows() {
        for (String op : new String[] {"encode", "decode"}) {
            String block = op.equals("encode") ? "Encode" : "Decode";
            double target = op.equals("encode") ? 2.0 : 1.5;
            for (int size : CODEC_SIZES) {
                double[] ours = figures.get("codec." + op + ".ours." + size);
                for (String[] peer : CODEC_PEERS) {
                    double[] theirs = figures.get("codec." + op + "." + peer[0] + "." + size);
                    if (ours == null || theirs == null) {
                        continue;
                    }
                    boolean targeted = peer[0].equals("openssl") && size != 4096;
                    row("Base64" + block, bytes(size), speed(ours[1]), String.format(peer[1], block),
                            speed(theirs[1]), ours[1] / theirs[1], targeted ? ">= " + target : "",
                            !targeted || ours[1] / theirs[1] >= target);
                }
            }
        }
    }

    // The plaintext check: ASCII beside strlen and memchr, text of 3-byte
    // characters beside strlen.
    private void textRows() {
        for (String[] kind : new String[][] {{"ascii", "ASCII", "strlen", "memchr"}, {"cjk", "U+4E2D", "strlen"}}) {
            for (int size : CALL_SIZES) {
                double[] ours = figures.get("text." + kind[0] + ".ours." + size);
                for (int peer = 2; peer < kind.length; ++peer) {
                    double[] theirs = figures.get("text." + kind[0] + "." + kind[peer] + "." + size);
                    if (ours != null && theirs != null)
                        row("ScanText, " + kind[1], bytes(size), speed(ours[1]), kind[peer] + " of the same bytes",
                                speed(theirs[1]), ours[1] / theirs[1], "", true);
                }
            }
        }
    }

    private void callRows() {
        for (String op : new String[] {"protect", "unprotect", "roundtrip"}) {
            String what = op.equals("roundtrip") ? "round trip" : entryPoint(op);
            for (int size : CALL_SIZES) {
                String chars = size + " chars";
                double[] one = figures.get("jvm.ours." + op + "." + size + ".t1");
                double[] eight = figures.get("jvm.ours." + op + "." + size + ".t8");
                if (one == null || eight == null) {
                    continue;
                }
                double floor = floorAndCrypto(op, size);
                if (floor > 0) {
                    boolean targeted = !op.equals("roundtrip") && size <= 256;
                    row(what + ", 1 thread", chars, time(one[0]), "JNI floor + sealing crypto", time(floor),
                            one[0] / floor, targeted ? "<= 1.3" : "", !targeted || one[0] / floor <= 1.3);
                }
                for (double[] ours : new double[][] {one, eight}) {
                    int threads = ours == one ? 1 : 8;
                    double[] peer = figures.get("jvm.peer." + op + "." + size + ".t" + threads);
                    if (peer != null) {
                        row(what + ", " + threads + (threads == 1 ? " thread" : " threads"), chars, time(ours[0]),
                                "pure-Java peer", time(peer[0]), ours[0] / peer[0], "< 1", ours[0] < peer[0]);
                    }
                }
                row(what + ", 8 threads", chars, rate(eight[1]), "ours on 1 thread", rate(one[1]),
                        eight[1] / one[1], ">= 6", eight[1] / one[1] >= 6);
                double[] floorOne = figures.get("jvm.floor." + op + "." + size + ".t1");
                double[] floorEight = figures.get("jvm.floor." + op + "." + size + ".t8");
                if (floorOne != null && floorEight != null) {
                    row("JNI floor of " + what + ", 8 threads", chars, rate(floorEight[1]), "the floor on 1 thread",
                            rate(floorOne[1]), floorEight[1] / floorOne[1], "", true);
                }
            }
        }
    }

    // The floor and the cryptography of the operation, per call; 0 when unmeasured.
    private double floorAndCrypto(String op, int size) {
        double total = 0;
        if (!op.equals("unprotect")) {
            total += part("jvm.floor.protect." + size + ".t1") + part("jvm.crypto.seal." + size + ".t1");
        }
        if (!op.equals("protect")) {
            total += part("jvm.floor.unprotect." + size + ".t1") + part("jvm.crypto.open." + size + ".t1");
        }
        return Double.isNaN(total) ? 0 : total;
    }

    private double part(String name) {
        double[] figure = figures.get(name);
        return figure == null ? Double.NaN : figure[0];
    }

    private void wineRows() {
        for (String width : WIDTHS) {
            for (String op : new String[] {"protect", "unprotect"}) {
                for (int size : CALL_SIZES) {
                    double[] dll = figures.get("wine." + width + "." + op + "." + size + ".dll");
                    double[] direct = figures.get("wine." + width + "." + op + "." + size + ".crypt32");
                    if (dll == null || direct == null) {
                        continue;
                    }
                    String what = entryPoint(op) + ", " + width + " DLL";
                    row(what, size + " chars", time(dll[0]), "crypt32 directly", time(direct[0]),
                            dll[0] / direct[0], "<= 1.1", dll[0] / direct[0] <= 1.1);
                }
            }
        }
    }

    private static String entryPoint(String op) {
        return op.equals("protect") ? "CryptProtectData" : "CryptUnprotectData";
    }

    private void row(String what, String size, String ours, String beside, String theirs, double ratio,
            String target, boolean holds) {
        if (!holds) {
            ++missed;
        }
        String mark = target.isEmpty() ? "" : target + (holds ? " (holds)" : " (MISSED)");
        table.append(String.format(Locale.ROOT, "| %s | %s | %s | %s | %s | %.2f | %s |%n", what, size, ours,
                beside, theirs, ratio, mark));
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
