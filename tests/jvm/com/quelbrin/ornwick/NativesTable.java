package com.quelbrin.ornwick;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** The rows of java/natives.table (-Dornwick.test.platforms), read as the build reads them. */
final class NativesTable {
    final String osName;
    final List<String> osArch;
    final String folder;
    final String file;
    final String tree;

    private NativesTable(String[] columns) {
        osName = columns[0];
        osArch = Arrays.asList(columns[1].split(","));
        folder = columns[2];
        file = columns[3];
        tree = columns[4];
    }

    /** The native's entry in the jar, without the leading slash of its resource. */
    String entry() {
        return "natives/" + folder + "/" + file;
    }

    static List<NativesTable> rows() throws IOException {
        List<NativesTable> rows = new ArrayList<>();
        File table = new File(System.getProperty("ornwick.test.platforms"));
        for (String line : Files.readAllLines(table.toPath(), StandardCharsets.UTF_8)) {
            String trimmed = line.trim();
            if (trimmed.isEmpty() || trimmed.startsWith("#"))
                continue;
            String[] columns = trimmed.split("\\s+");
            if (columns.length != 5)
                throw new IOException(table + ": \"" + line + "\" has " + columns.length + " columns, not 5");
            rows.add(new NativesTable(columns));
        }
        return rows;
    }

    static NativesTable ofTree(String tree) throws IOException {
        for (NativesTable row : rows()) {
            if (row.tree.equals(tree))
                return row;
        }
        throw new IOException("java/natives.table has no row for the tree " + tree);
    }
}
