package com.quelbrin.ornwick.bench;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The command line's warm start: {@code java -jar ornwick.jar protect} with
 * its native already copied, beside a bare JVM started the same way, with
 * {@code java -jar} of a jar of one class that reads standard input and
 * prints (BareStart), the two started by turns, wall time from start to
 * exit. Each pair gives a ratio; the figure judged is their median.
 *
 * <p>Arguments: the number of pairs, the java executable, the jar, the bare
 * one, and the JSON file that receives
 * {@code startup/ours} (with its ratio to the bare JVM as
 * {@code ratio_to_bare}) and {@code startup/bare}.
 */
public final class StartBench {
    private static final int WARM_UPS = 3;

    private StartBench() {
    }

    public static void main(String[] args) throws Exception {
        int pairs = Integer.parseInt(args[0]);
        String java = args[1];
        File input = File.createTempFile("ornwick-start", ".txt");
        try {
            Files.write(input.toPath(), "a text to protect\n".getBytes(StandardCharsets.UTF_8));
            List<String> ours = Arrays.asList(java, "-jar", args[2], "protect");
            List<String> bare = Arrays.asList(java, "-jar", args[3]);
            // The first start copies the native; the others find it in place.
            for (int i = 0; i < WARM_UPS; ++i) {
                nanos(ours, input);
                nanos(bare, input);
            }
            List<Double> oursNanos = new ArrayList<>();
            List<Double> bareNanos = new ArrayList<>();
            List<Double> ratios = new ArrayList<>();
            for (int i = 0; i < pairs; ++i) {
                // Which goes first alternates, so that neither always follows the other.
                double o;
                double b;
                if (i % 2 == 0) {
                    o = nanos(ours, input);
                    b = nanos(bare, input);
                } else {
                    b = nanos(bare, input);
                    o = nanos(ours, input);
                }
                oursNanos.add(o);
                bareNanos.add(b);
                ratios.add(o / b);
            }
            BenchJson report = new BenchJson(pairs);
            Map<String, Double> counters = new LinkedHashMap<>();
            counters.put("ratio_to_bare", median(ratios));
            report.add("startup/ours", 1, median(oursNanos), counters);
            report.add("startup/bare", 1, median(bareNanos), Collections.emptyMap());
            report.write(Paths.get(args[4]));
        } finally {
            Files.deleteIfExists(input.toPath());
        }
    }

    private static double nanos(List<String> command, File input) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command).redirectInput(input)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).redirectError(ProcessBuilder.Redirect.INHERIT);
        long start = System.nanoTime();
        int status = builder.start().waitFor();
        long took = System.nanoTime() - start;
        if (status != 0)
            throw new IllegalStateException(String.join(" ", command) + " exited with " + status);
        return took;
    }

    private static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        sorted.sort(null);
        int middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted.get(middle) : (sorted.get(middle - 1) + sorted.get(middle)) / 2;
    }
}
