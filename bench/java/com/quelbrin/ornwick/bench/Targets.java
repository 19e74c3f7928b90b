package com.quelbrin.ornwick.bench;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.function.ToDoubleFunction;

/**
 * Judges the run's figures against the targets file (bench/targets.tsv,
 * whose head says its form): for each target, the bound, the worst ratio of
 * the run and where it was, and whether the target holds. Knows no target
 * of its own.
 */
final class Targets {
    private final ToDoubleFunction<String> figures;
    private final int cores;

    Targets(ToDoubleFunction<String> figures, int cores) {
        this.figures = figures;
        this.cores = cores;
    }

    /** The Markdown table of every target in lines, and a closing line that counts the missed. */
    String judge(List<String> lines) {
        StringBuilder table = new StringBuilder("| target | bound | worst of the run | where | verdict |\n"
                + "|---|---|---:|---|---|\n");
        int missed = 0;
        for (String line : lines) {
            if (line.startsWith("#") || line.trim().isEmpty())
                continue;
            String[] f = line.split("\t");
            String verdict = judgeOne(f[0], f[1], f[2], f[3], f[4], f[5], table);
            missed += verdict.equals("missed") ? 1 : 0;
        }
        return table.append(missed == 0 ? "\nEvery target judged holds.\n" : "\n" + missed + " target(s) missed.\n")
                .toString();
    }

    private String judgeOne(String target, String bound, String ours, String beside, String over, String when,
            StringBuilder table) {
        String[] b = bound.trim().split("\\s+");
        double limit = Double.parseDouble(b[1]);
        boolean atLeast = b[0].startsWith(">");
        double worst = Double.NaN;
        String where = "";
        boolean holds = true;
        for (Map<String, String> values : expansions(over)) {
            double o = figures.applyAsDouble(fill(ours, values));
            double ratio = beside.equals("-") ? o : o / figures.applyAsDouble(fill(beside, values));
            if (Double.isNaN(ratio))
                continue;
            holds &= b[0].equals("<=") ? ratio <= limit : b[0].equals("<") ? ratio < limit
                    : b[0].equals(">=") ? ratio >= limit : ratio > limit;
            if (Double.isNaN(worst) || (atLeast ? ratio < worst : ratio > worst)) {
                worst = ratio;
                where = describe(values);
            }
        }
        String verdict;
        if (Double.isNaN(worst))
            verdict = "not measured";
        else if (when.startsWith("cores>=") && cores < Integer.parseInt(when.substring("cores>=".length())))
            verdict = "not judged: " + cores + " cores";
        else
            verdict = holds ? "holds" : "missed";
        table.append(String.format(Locale.ROOT, "| %s | %s | %s | %s | %s |%n", target, bound,
                Double.isNaN(worst) ? "" : String.format(Locale.ROOT, "%.2f", worst), where, verdict));
        return verdict;
    }

    // Every combination of the values that over lists ("x=a,b;y=c"); one empty one when none.
    private static List<Map<String, String>> expansions(String over) {
        List<Map<String, String>> all = new ArrayList<>();
        all.add(new LinkedHashMap<>());
        if (over.equals("-"))
            return all;
        for (String axis : over.split(";")) {
            String[] kv = axis.split("=");
            List<Map<String, String>> next = new ArrayList<>();
            for (Map<String, String> partial : all) {
                for (String value : kv[1].split(",")) {
                    Map<String, String> more = new LinkedHashMap<>(partial);
                    more.put(kv[0], value);
                    next.add(more);
                }
            }
            all = next;
        }
        return all;
    }

    private static String fill(String reference, Map<String, String> values) {
        for (Map.Entry<String, String> value : values.entrySet())
            reference = reference.replace("{" + value.getKey() + "}", value.getValue());
        return reference;
    }

    private static String describe(Map<String, String> values) {
        List<String> parts = new ArrayList<>();
        for (Map.Entry<String, String> value : values.entrySet()) {
            String v = value.getValue();
            switch (value.getKey()) {
                case "bytes":
                    parts.add(PerformancePage.bytes(Integer.parseInt(v)));
                    break;
                case "size":
                    parts.add(v + " chars");
                    break;
                case "threads":
                    parts.add(v + (v.equals("1") ? " thread" : " threads"));
                    break;
                default:
                    parts.add(v);
            }
        }
        return String.join(", ", parts);
    }
}
