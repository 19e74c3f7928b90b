package com.quelbrin.ornwick.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * Google Benchmark's JSON report, the one schema every harness of make bench
 * writes: a context and a list of benchmarks, each a name, a time per
 * iteration in a unit, and counters (bytes_per_second, items_per_second or
 * one of the harness's own). The Java harnesses write it with {@link #add};
 * the page reads every report with {@link #medians}.
 */
final class BenchJson {
    private final List<String> entries = new ArrayList<>();
    private final int repetitions;

    /** A report of figures that are each the median of that many runs. */
    BenchJson(int repetitions) {
        this.repetitions = repetitions;
    }

    /** One figure: nanoseconds per call (on each thread), and counters by name. */
    void add(String name, int threads, double nanos, Map<String, Double> counters) {
        StringBuilder entry = new StringBuilder();
        entry.append(String.format(Locale.ROOT,
                "    {\"name\": \"%s_median\", \"run_name\": \"%s\", \"run_type\": \"aggregate\","
                        + " \"aggregate_name\": \"median\", \"repetitions\": %d, \"threads\": %d,"
                        + " \"real_time\": %.6e, \"cpu_time\": %.6e, \"time_unit\": \"ns\"",
                name, name, repetitions, threads, nanos, nanos));
        for (Map.Entry<String, Double> counter : counters.entrySet())
            entry.append(String.format(Locale.ROOT, ", \"%s\": %.6e", counter.getKey(), counter.getValue()));
        entries.add(entry.append('}').toString());
    }

    void write(Path file) throws IOException {
        String text = "{\n  \"context\": {\"executable\": \"java\", \"num_cpus\": "
                + Runtime.getRuntime().availableProcessors() + "},\n  \"benchmarks\": [\n"
                + String.join(",\n", entries) + "\n  ]\n}\n";
        Files.write(file, text.getBytes(StandardCharsets.UTF_8));
    }

    /**
     * The medians of a report by run name, each its fields in nanoseconds
     * (real_time) and per second (the counters); a report of single runs
     * (no aggregates) gives those.
     */
    @SuppressWarnings("unchecked")
    static Map<String, Map<String, Double>> medians(Path file) throws IOException {
        String text = new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
        Map<String, Object> report = (Map<String, Object>) new Parser(text).value();
        Map<String, Map<String, Double>> figures = new LinkedHashMap<>();
        for (Object item : (List<Object>) report.get("benchmarks")) {
            Map<String, Object> benchmark = (Map<String, Object>) item;
            boolean aggregate = "aggregate".equals(benchmark.get("run_type"));
            if (aggregate && !"median".equals(benchmark.get("aggregate_name")))
                continue;
            Map<String, Double> fields = new LinkedHashMap<>();
            double unit = unitNanos((String) benchmark.get("time_unit"));
            for (Map.Entry<String, Object> field : benchmark.entrySet()) {
                if (field.getValue() instanceof Double)
                    fields.put(field.getKey(), (Double) field.getValue());
            }
            fields.put("real_time", fields.getOrDefault("real_time", Double.NaN) * unit);
            String name = (String) benchmark.getOrDefault("run_name", benchmark.get("name"));
            figures.put(name, fields);
        }
        return figures;
    }

    private static double unitNanos(String unit) {
        if (unit == null)
            return 1;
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

    /** Just enough JSON for these reports: objects, arrays, strings, numbers, true, false, null. */
    private static final class Parser {
        private final String text;
        private int at;

        Parser(String text) {
            this.text = text;
        }

        Object value() {
            skipSpace();
            char c = text.charAt(at);
            if (c == '{')
                return object();
            if (c == '[')
                return array();
            if (c == '"')
                return string();
            for (String word : new String[] {"true", "false", "null"}) {
                if (text.startsWith(word, at)) {
                    at += word.length();
                    return word.equals("null") ? null : Boolean.valueOf(word);
                }
            }
            int start = at;
            while (at < text.length() && "+-0123456789.eE".indexOf(text.charAt(at)) >= 0)
                ++at;
            if (start == at)
                throw new IllegalArgumentException("not JSON at character " + at);
            return Double.valueOf(text.substring(start, at));
        }

        private Map<String, Object> object() {
            Map<String, Object> object = new LinkedHashMap<>();
            ++at;
            while (next() != '}') {
                String key = string();
                skipSpace();
                ++at; // ':'
                object.put(key, value());
                if (next() == ',')
                    ++at;
            }
            ++at;
            return object;
        }

        private List<Object> array() {
            List<Object> array = new ArrayList<>();
            ++at;
            while (next() != ']') {
                array.add(value());
                if (next() == ',')
                    ++at;
            }
            ++at;
            return array;
        }

        private String string() {
            skipSpace();
            StringBuilder s = new StringBuilder();
            for (++at; text.charAt(at) != '"'; ++at) {
                char c = text.charAt(at);
                if (c == '\\') {
                    c = text.charAt(++at);
                    if (c == 'u') {
                        c = (char) Integer.parseInt(text.substring(at + 1, at + 5), 16);
                        at += 4;
                    } else if (c == 'n') {
                        c = '\n';
                    } else if (c == 't') {
                        c = '\t';
                    }
                }
                s.append(c);
            }
            ++at;
            return s.toString();
        }

        private char next() {
            skipSpace();
            return text.charAt(at);
        }

        private void skipSpace() {
            while (at < text.length() && Character.isWhitespace(text.charAt(at)))
                ++at;
        }
    }
}
