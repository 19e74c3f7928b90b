package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeSet;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The classes a warm start of the command line loads, against the lists in
 * tests/jvm/start_classes (-Dornwick.test.start_classes): ours exactly
 * (ornwick.txt), and none of the JDK's that the list of this JDK's major
 * version names (jdk&lt;major&gt;-not-loaded.txt). Choices made in the loader
 * for a fraction of a millisecond each then show in review when a change
 * undoes one.
 */
class StartClassesTest {
    private static final File LISTS = new File(System.getProperty("ornwick.test.start_classes"));
    private static final String OURS = "com.quelbrin.ornwick.";

    @TempDir
    File folder;

    @Test
    void aWarmStartLoadsTheListedClassesOfOursAndNoneOfTheJdksItMustNot() throws Exception {
        byte[] text = "a text\n".getBytes(StandardCharsets.US_ASCII);
        // The first start puts the native's copy in place; the second finds it.
        JarRun first = JarRun.run(folder, text, "protect");
        assertEquals(0, first.exitStatus, first.err);
        File log = new File(folder, "class-load.log");
        JarRun warm = JarRun.start(folder, text, Arrays.asList("-Xlog:class+load=info:file=" + log), "protect")
                .finish();
        assertEquals(0, warm.exitStatus, warm.err);
        TreeSet<String> loaded = loadedClasses(log);

        TreeSet<String> ours = new TreeSet<>();
        for (String name : loaded)
            if (name.startsWith(OURS))
                ours.add(name);
        assertEquals(new TreeSet<>(listed("ornwick.txt")), ours, "our classes on a warm start");

        String major = System.getProperty("java.specification.version");
        File mustNot = new File(LISTS, "jdk" + major + "-not-loaded.txt");
        assumeTrue(mustNot.isFile(), "no list of the JDK classes a warm start must not load on JDK " + major
                + " (" + mustNot + ")");
        List<String> loadedAnyway = new ArrayList<>();
        for (String name : listed(mustNot.getName()))
            if (loaded.contains(name))
                loadedAnyway.add(name);
        assertEquals(new ArrayList<String>(), loadedAnyway, "JDK classes that a warm start must not load");
    }

    @Test
    void theFolderClassesLoadedBesideTheLoaderAreThisJdksOwn() {
        assumeTrue(System.getProperty("os.name").startsWith("Linux"), "the command line loads them on Linux only");
        List<String> missing = new ArrayList<>();
        for (String name : Main.FOLDER_CLASSES) {
            try {
                Class.forName(name, false, null);
            } catch (ClassNotFoundException e) {
                missing.add(name);
            }
        }
        assertEquals(new ArrayList<String>(), missing, "classes this JDK lacks");
    }

    // The class names of a -Xlog:class+load log: "[info][class,load] <name> source: ...".
    private static TreeSet<String> loadedClasses(File log) throws IOException {
        TreeSet<String> names = new TreeSet<>();
        for (String line : Files.readAllLines(log.toPath(), StandardCharsets.UTF_8)) {
            int at = line.indexOf("] ");
            int source = line.indexOf(" source: ");
            if (at >= 0 && source > at)
                names.add(line.substring(at + 2, source));
        }
        return names;
    }

    // A list's names, without its comments.
    private static List<String> listed(String name) throws IOException {
        List<String> names = new ArrayList<>();
        for (String line : Files.readAllLines(new File(LISTS, name).toPath(), StandardCharsets.UTF_8))
            if (!line.trim().isEmpty() && !line.startsWith("#"))
                names.add(line.trim());
        return names;
    }
}
