package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Class loaders that each load the bundled native, seal and open on this one
 * long-lived thread, and are then closed and collected, as an application
 * server's redeploys leave them: the JVM unloads each one's copy of the
 * library, so the copies mapped and the memory they locked (the kept key,
 * the thread's sealing page) stay bounded however many come and go.
 */
class ClassLoaderUnloadTest {
    private static final int LOADERS = 150;
    // Copies whose class loaders the collector has not reached yet.
    private static final int STILL_MAPPED_AT_MOST = 8;

    @TempDir
    File tmpdir;

    @Test
    void collectedClassLoadersLeaveNoCopyOfTheLibraryBehind() throws Exception {
        assumeTrue(new File("/proc/self/maps").canRead(), "no /proc/self/maps to count the library's copies in");
        String previous = System.setProperty(NativeLoader.TMPDIR_PROPERTY, tmpdir.getPath());
        try {
            long lockedBefore = lockedKib();
            roundTrip();
            long lockedByOne = Math.max(lockedKib() - lockedBefore, 4);
            for (int i = 1; i < LOADERS; i++)
                roundTrip();
            int mapped = collect();
            assertTrue(mapped <= STILL_MAPPED_AT_MOST,
                    mapped + " copies of the library are still mapped after " + LOADERS + " class loaders were collected");
            long locked = lockedKib() - lockedBefore;
            assertTrue(locked <= STILL_MAPPED_AT_MOST * lockedByOne, locked + " KiB are still locked after "
                    + LOADERS + " class loaders were collected, " + lockedByOne + " KiB by one");
        } finally {
            LoaderTest.restore(NativeLoader.TMPDIR_PROPERTY, previous);
        }
    }

    // A class loader of its own seals and opens once, and is closed; nothing
    // of it is left reachable from here.
    private static void roundTrip() throws Exception {
        try (URLClassLoader loader = LoaderTest.isolated(JarRun.JAR)) {
            Class<?> ornwick = Class.forName(OrnwickJava.class.getName(), true, loader);
            Object sealed = ornwick.getMethod("CryptProtectData", String.class).invoke(null, "redeployed");
            assertEquals("redeployed", ornwick.getMethod("CryptUnprotectData", String.class).invoke(null, sealed));
        }
    }

    // Collects until no more copies are unloaded (the JVM unloads a library
    // on a thread of its own once its class loader is collected), for at
    // most half a minute; the copies then mapped.
    private static int collect() throws Exception {
        int mapped = mappedCopies();
        for (long deadline = System.nanoTime() + 30_000_000_000L; System.nanoTime() - deadline < 0;) {
            System.gc();
            Thread.sleep(200);
            int now = mappedCopies();
            if (now <= STILL_MAPPED_AT_MOST && now == mapped)
                break;
            mapped = now;
        }
        return mapped;
    }

    // Distinct files mapped whose name is the library's: each copy is one,
    // whether its file is still there or already deleted.
    private static int mappedCopies() throws IOException {
        Set<String> files = new HashSet<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"), StandardCharsets.UTF_8)) {
            String[] fields = line.trim().split("\\s+", 6);
            if (fields.length == 6 && fields[5].contains(System.mapLibraryName("OrnwickJava")))
                files.add(fields[3] + " " + fields[4]);
        }
        return files.size();
    }

    private static long lockedKib() throws IOException {
        List<String> status = Files.readAllLines(Paths.get("/proc/self/status"), StandardCharsets.UTF_8);
        for (String line : status)
            if (line.startsWith("VmLck:"))
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
        return 0;
    }
}
