package com.quelbrin.ornwick.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.function.DoubleFunction;

/**
 * Writes the performance page of one make bench run: the header line, the
 * targets of bench/targets.tsv judged against the run's figures, the figures
 * themselves by operation and size with a column for each peer, and the data
 * of the chart (the time per call of ours, the JNI floor with the
 * cryptography, and the pure-Java peer), which gnuplot draws.
 *
 * <p>Arguments: the page's template (its @HEADER@, @TARGETS@ and @FIGURES@
 * are filled in), the page, the chart's data file, the targets file, the
 * header line, then the run's JSON reports, each named by its file
 * ({@code jvm.json} is report {@code jvm}). A missing report leaves its
 * figures out, with a note.
 */
public final class PerformancePage {
    private static final int[] CALL_SIZES = {16, 256, 4096};
    private static final int[] CODEC_SIZES = {256, 4096, 1 << 20};

    private final Map<String, Map<String, Map<String, Double>>> reports = new LinkedHashMap<>();
    private final List<String> notes = new ArrayList<>();

    private PerformancePage() {
    }

    public static void main(String[] args) throws IOException {
        PerformancePage page = new PerformancePage();
        for (int i = 5; i < args.length; ++i)
            page.read(Paths.get(args[i]));
        String targets = new Targets(page::figure, Runtime.getRuntime().availableProcessors())
                .judge(Files.readAllLines(Paths.get(args[3]), StandardCharsets.UTF_8));
        String figures = page.figures();
        String text = new String(Files.readAllBytes(Paths.get(args[0])), StandardCharsets.UTF_8)
                .replace("@HEADER@", args[4]).replace("@TARGETS@", targets).replace("@FIGURES@", figures);
        Files.write(Paths.get(args[1]), text.getBytes(StandardCharsets.UTF_8));
        Files.write(Paths.get(args[2]), page.chartData().getBytes(StandardCharsets.UTF_8));
        System.out.print(targets);
    }

    private void read(Path file) throws IOException {
        String name = file.getFileName().toString().replaceAll("\\.json$", "");
        if (!Files.exists(file)) {
            notes.add("Not measured: " + name + " (no " + file.getFileName() + ").");
            return;
        }
        reports.put(name, BenchJson.medians(file));
    }

    /** A figure as the targets name it ("report name field", " + " between figures); NaN when unmeasured. */
    double figure(String reference) {
        double sum = 0;
        for (String term : reference.split(" \\+ ")) {
            String[] parts = term.trim().split("\\s+");
            sum += value(parts[0], parts[1], parts[2]);
        }
        return sum;
    }

    private double value(String report, String name, String field) {
        Map<String, Map<String, Double>> figures = reports.get(report);
        Map<String, Double> fields = figures == null ? null : figures.get(name);
        Double value = fields == null ? null : fields.get(field);
        return value == null ? Double.NaN : value;
    }

    private double nanos(String report, String name) {
        return value(report, name, "real_time");
    }

    private double instructions(String name) {
        return value("counts", name, "instructions");
    }

    private double speed(String report, String name) {
        return value(report, name, "bytes_per_second");
    }

    // The floor and the cryptography of a call on one thread, the crypto of
    // the kind named (libsodium, or the layer's kept subkey).
    private double floorAnd(String op, int size, String kind) {
        double total = 0;
        if (!op.equals("unprotect"))
            total += nanos("jvm", "protect/floor/" + size + "/threads:1") + nanos("jvm", "seal/" + kind + "/" + size);
        if (!op.equals("protect"))
            total += nanos("jvm", "unprotect/floor/" + size + "/threads:1") + nanos("jvm", "open/" + kind + "/" + size);
        return total;
    }

    private String figures() {
        StringBuilder page = new StringBuilder();
        Table codec = new Table("Base64, GB/s of binary bytes", "operation", "size", "ours", "OpenSSL",
                "libsodium", "libb64", "memcpy");
        for (String op : new String[] {"encode", "decode"}) {
            for (int size : CODEC_SIZES) {
                List<Double> row = new ArrayList<>();
                for (String whose : new String[] {"ours", "openssl", "libsodium", "libb64", "memcpy"})
                    row.add(speed("codec", op + "/" + whose + "/" + size));
                codec.row(PerformancePage::gigabytes, "Base64" + (op.equals("encode") ? "Encode" : "Decode"),
                        bytes(size), row);
            }
        }
        page.append(codec);

        Table key = new Table("The machine key for a seal, time per call", "threads", "", "kept, its file looked at once a second",
                "with a stat of its file per call", "its file read per call");
        key.row(PerformancePage::time, "1", "", list(nanos("key", "key/kept"), nanos("key", "key/stat"),
                nanos("key", "key/read")));
        key.row(PerformancePage::time, "8", "", list(nanos("key", "key/kept/threads:8"),
                nanos("key", "key/stat/threads:8"), Double.NaN));
        page.append(key);

        Table sealed = new Table("A machine key sealed to a TPM (swtpm), time per call", "threads", "",
                "the first call's unseal, one session", "its file read per call, its key kept");
        sealed.row(PerformancePage::time, "1", "", list(nanos("key", "key/tpm-unseal"), nanos("key", "key/read-sealed")));
        page.append(sealed);

        Table ring = new Table("An open beside a full ring of retired keys (16), time per call", "text", "size",
                "under the current key", "under the oldest retired key", "damaged: every key fails");
        ring.row(PerformancePage::time, "protected", bytes(256), list(nanos("key", "ring/current/256"),
                nanos("key", "ring/oldest-of-16/256"), nanos("key", "ring/damaged-16/256")));
        page.append(ring);

        Table nonce = new Table("A seal's nonce, time per call", "threads", "", "its fresh bytes drawn",
                "the getrandom system call alone");
        for (String threads : new String[] {"1", "8"}) {
            String at = threads.equals("1") ? "" : "/threads:8";
            nonce.row(PerformancePage::time, threads, "", list(nanos("nonce", "nonce/next" + at),
                    nanos("nonce", "nonce/getrandom" + at)));
        }
        page.append(nonce);

        Table chacha = new Table("A short text's keystream, time per call", "work", "blocks",
                "row-wise, the fastest path here", "libsodium");
        for (int blocks = 1; blocks <= 4; ++blocks) {
            chacha.row(PerformancePage::time, "ChaCha20", String.valueOf(blocks),
                    list(nanos("chacha", "blocks/rows/" + blocks), nanos("chacha", "blocks/libsodium/" + blocks)));
        }
        page.append(chacha);

        Table text = new Table("The plaintext check (ScanText), GB/s", "text", "size", "ours", "strlen", "memchr");
        for (String[] kind : new String[][] {{"ascii", "ASCII"}, {"cjk", "U+4E2D"}}) {
            for (int size : CALL_SIZES) {
                String at = "/" + size;
                text.row(PerformancePage::gigabytes, kind[1], bytes(size), list(speed("text", kind[0] + "/ours" + at),
                        speed("text", kind[0] + "/strlen" + at), speed("text", kind[0] + "/memchr" + at)));
            }
        }
        page.append(text);

        Table calls = new Table("The whole call through the JVM, time per call on each thread", "call", "chars",
                "ours, 1 thread", "JNI floor + XChaCha20-Poly1305", "JNI floor + the layer's kept subkey",
                "JNI floor alone", "pure-Java peer, 1 thread", "ours, 8 threads", "pure-Java peer, 8 threads",
                "ours, throughput of 8 threads ÷ 1");
        // A reopen is ours alone (one text opened again and again); the
        // columns beside it are unprotect's.
        for (String op : new String[] {"protect", "unprotect", "reopen", "roundtrip"}) {
            String peers = op.equals("reopen") ? "unprotect" : op;
            for (int size : CALL_SIZES) {
                String one = "/" + size + "/threads:1";
                String eight = "/" + size + "/threads:8";
                double floor = op.equals("roundtrip")
                        ? nanos("jvm", "protect/floor" + one) + nanos("jvm", "unprotect/floor" + one)
                        : nanos("jvm", peers + "/floor" + one);
                double scaling = value("jvm", op + "/ours" + eight, "items_per_second")
                        / value("jvm", op + "/ours" + one, "items_per_second");
                calls.row(PerformancePage::time, callName(op), String.valueOf(size),
                        list(nanos("jvm", op + "/ours" + one), floorAnd(peers, size, "libsodium"),
                                floorAnd(peers, size, "kept"), floor, nanos("jvm", peers + "/peer" + one),
                                nanos("jvm", op + "/ours" + eight), nanos("jvm", peers + "/peer" + eight)),
                        String.format(Locale.ROOT, "%.2f", scaling));
            }
        }
        page.append(calls);

        Table counts = new Table("The whole call through the JVM, instructions per call under callgrind", "call",
                "chars", "ours", "JNI floor + XChaCha20-Poly1305", "JNI floor alone", "XChaCha20-Poly1305 alone",
                "pure-Java peer", "ours ÷ (floor + XChaCha20-Poly1305)");
        for (String op : new String[] {"protect", "unprotect", "reopen"}) {
            String peers = op.equals("reopen") ? "unprotect" : op;
            String crypto = peers.equals("protect") ? "seal" : "open";
            for (int size : CALL_SIZES) {
                String at = "/" + size;
                double ours = instructions(op + "/ours" + at);
                double floor = instructions(peers + "/floor" + at);
                double aead = instructions(crypto + "/libsodium" + at);
                counts.row(PerformancePage::count, callName(op), String.valueOf(size),
                        list(ours, floor + aead, floor, aead, instructions(peers + "/peer" + at)),
                        String.format(Locale.ROOT, "%.2f", ours / (floor + aead)));
            }
        }
        page.append(counts);
        double arithmetic = value("jvm", "arithmetic/threads:8", "items_per_second")
                / value("jvm", "arithmetic/threads:1", "items_per_second");
        if (!Double.isNaN(arithmetic))
            page.append(String.format(Locale.ROOT, "Java arithmetic alone, which shares nothing between threads, "
                    + "reached %.2f times one thread's throughput on 8 threads meanwhile.%n%n", arithmetic));

        Table wine = new Table("Each DLL under Wine, time per call", "call", "chars", "win32 DLL", "win32 crypt32",
                "win64 DLL", "win64 crypt32");
        for (String op : new String[] {"protect", "unprotect"}) {
            for (int size : CALL_SIZES) {
                List<Double> row = new ArrayList<>();
                for (String width : new String[] {"win32", "win64"}) {
                    row.add(nanos("wine-" + width, op + "/dll/" + size));
                    row.add(nanos("wine-" + width, op + "/crypt32/" + size));
                }
                wine.row(PerformancePage::time, entryPoint(op), String.valueOf(size), row);
            }
        }
        page.append(wine);

        Table start = new Table("The command line's warm start, wall time", "command", "", "ours",
                "a bare JVM reading standard input", "median of the paired ratios");
        start.row(PerformancePage::time, "java -jar ornwick.jar protect", "", list(nanos("startup", "startup/ours"),
                nanos("startup", "startup/bare")), String.format(Locale.ROOT, "%.2f",
                        value("startup", "startup/ours", "ratio_to_bare")));
        page.append(start);
        for (String note : notes)
            page.append(note).append("\n\n");
        return page.toString().trim() + "\n";
    }

    // Columns: characters, then protect's ours, floor + crypto and peer, then unprotect's; microseconds.
    private String chartData() {
        StringBuilder data = new StringBuilder("# chars ours-protect floor+crypto-protect peer-protect"
                + " ours-unprotect floor+crypto-unprotect peer-unprotect (µs per call, 1 thread)\n");
        for (int size : CALL_SIZES) {
            data.append(size);
            for (String op : new String[] {"protect", "unprotect"}) {
                String at = "/" + size + "/threads:1";
                for (double nanos : new double[] {nanos("jvm", op + "/ours" + at), floorAnd(op, size, "libsodium"),
                        nanos("jvm", op + "/peer" + at)})
                    data.append(Double.isNaN(nanos) ? " NaN" : String.format(Locale.ROOT, " %.3f", nanos / 1e3));
            }
            data.append('\n');
        }
        return data.toString();
    }

    private static List<Double> list(double... values) {
        List<Double> list = new ArrayList<>();
        for (double value : values)
            list.add(value);
        return list;
    }

    private static String callName(String op) {
        return op.equals("roundtrip") ? "round trip"
                : op.equals("reopen") ? "CryptUnprotectData, one text reopened" : entryPoint(op);
    }

    private static String entryPoint(String op) {
        return op.equals("protect") ? "CryptProtectData" : "CryptUnprotectData";
    }

    static String bytes(int size) {
        return size >= 1 << 20 ? (size >> 20) + " MiB" : size >= 1024 ? (size >> 10) + " KiB" : size + " B";
    }

    private static String count(double instructions) {
        return String.format(Locale.ROOT, "%,.0f", instructions);
    }

    private static String gigabytes(double bytesPerSecond) {
        return String.format(Locale.ROOT, "%.2f", bytesPerSecond / 1e9);
    }

    static String time(double nanos) {
        return nanos >= 1e6 ? String.format(Locale.ROOT, "%.2f ms", nanos / 1e6)
                : nanos >= 10_000 ? String.format(Locale.ROOT, "%.1f µs", nanos / 1e3)
                        : String.format(Locale.ROOT, "%.0f ns", nanos);
    }

    /** A Markdown table of figures; a row none of whose figures was measured is left out. */
    private static final class Table {
        private final StringBuilder text = new StringBuilder();
        private final int columns;
        private final boolean sized;
        private int rows;

        Table(String title, String what, String size, String... peers) {
            sized = !size.isEmpty();
            columns = peers.length;
            text.append("### ").append(title).append("\n\n| ").append(what).append(sized ? " | " + size : "");
            StringBuilder rule = new StringBuilder("|---").append(sized ? "|---" : "");
            for (String peer : peers) {
                text.append(" | ").append(peer);
                rule.append("|---:");
            }
            text.append(" |\n").append(rule).append("|\n");
        }

        void row(DoubleFunction<String> unit, String what, String size, List<Double> figures) {
            row(unit, what, size, figures, null);
        }

        // extra, when given, fills the last column after the figures.
        void row(DoubleFunction<String> unit, String what, String size, List<Double> figures, String extra) {
            boolean any = false;
            StringBuilder row = new StringBuilder("| ").append(what).append(sized ? " | " + size : "");
            for (double figure : figures) {
                any |= !Double.isNaN(figure);
                row.append(" | ").append(Double.isNaN(figure) ? "" : unit.apply(figure));
            }
            for (int i = figures.size(); i < columns; ++i)
                row.append(" | ").append(i == columns - 1 && extra != null && !extra.equals("NaN") ? extra : "");
            if (any) {
                text.append(row).append(" |\n");
                ++rows;
            }
        }

        @Override
        public String toString() {
            return rows == 0 ? "" : text + "\n";
        }
    }
}
