package com.quelbrin.ornwick.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * Reads the files that callgrind wrote for {@link CountBench}, one for each
 * window, named by its "desc: Trigger: Client Request: " line, and writes
 * their instructions per call as Google Benchmark's JSON ({@link BenchJson}):
 * each figure its name with the counter {@code instructions}.
 *
 * <p>Arguments: the folder of callgrind's files, the calls each window
 * counted, and the JSON file.
 */
public final class CallgrindCounts {
    private static final String NAMED = "desc: Trigger: Client Request: ";
    private static final String TOTALS = "totals: ";

    private CallgrindCounts() {
    }

    public static void main(String[] args) throws IOException {
        double calls = Double.parseDouble(args[1]);
        Map<String, Double> perCall = new TreeMap<>();
        try (DirectoryStream<Path> files = Files.newDirectoryStream(Paths.get(args[0]))) {
            for (Path file : files) {
                String name = null;
                Double totals = null;
                List<String> lines = Files.readAllLines(file, StandardCharsets.ISO_8859_1);
                for (String line : lines) {
                    if (line.startsWith(NAMED))
                        name = line.substring(NAMED.length()).trim();
                    else if (line.startsWith(TOTALS))
                        totals = Double.parseDouble(line.substring(TOTALS.length()).trim().split("\\s+")[0]);
                }
                if (name != null && totals != null)
                    perCall.put(name, totals / calls);
            }
        }
        if (perCall.isEmpty())
            throw new IllegalStateException("no counted window in " + args[0]);
        BenchJson report = new BenchJson(1);
        for (Map.Entry<String, Double> figure : perCall.entrySet())
            report.add(figure.getKey(), 1, 0, Collections.singletonMap("instructions", figure.getValue()));
        report.write(Paths.get(args[2]));
    }
}
