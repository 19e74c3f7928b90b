package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Class loaders of one JVM loading the bundled native at the same moment,
 * each through the loader of its own, into one folder nothing was made in
 * yet: they meet at every step a JVM starting beside another meets, many
 * times over, in one process. The cache folder is ~/.cache here, user.home
 * being set for each round, so XDG_CACHE_HOME must be unset.
 */
class LoaderRaceTest {
    private static final int LOADERS = 8;
    private static final int ROUNDS = 25;

    @TempDir
    File folder;

    static Stream<Arguments> freshFolders() {
        return Stream.of(
                Arguments.of("a temporary folder of this user's", "rwx------"),
                // Every loader turns to the cache folder, and makes it.
                Arguments.of("a temporary folder others can change, and no cache folder yet", "rwxrwxrwx"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("freshFolders")
    void classLoadersStartingAtOnceShareOneFreshFolder(String name, String tmpdirPermissions) throws Exception {
        assumeTrue(System.getenv("XDG_CACHE_HOME") == null,
                "XDG_CACHE_HOME is set, and these cases need the cache folder in user.home");
        boolean toTheCache = !tmpdirPermissions.equals("rwx------");
        ExecutorService threads = Executors.newFixedThreadPool(LOADERS);
        try {
            for (int round = 0; round < ROUNDS; round++) {
                File home = new File(folder, "round-" + round);
                File tmpdir = new File(home, "tmp");
                assertTrue(tmpdir.mkdirs());
                Files.setPosixFilePermissions(tmpdir.toPath(), PosixFilePermissions.fromString(tmpdirPermissions));
                List<String> failures = loadAtOnce(threads, tmpdir, home);
                assertEquals(Collections.emptyList(), failures, "round " + round);
                File used = toTheCache ? new File(home, ".cache") : tmpdir;
                assertEquals(Arrays.asList(LoaderTest.KEPT), LoaderTest.names(LoaderTest.privateFolder(used)),
                        "round " + round);
                if (toTheCache)
                    assertEquals(Collections.emptyList(), LoaderTest.names(tmpdir), "round " + round);
            }
        } finally {
            threads.shutdownNow();
            assertTrue(threads.awaitTermination(1, TimeUnit.MINUTES));
        }
    }

    // Each of LOADERS class loaders loads the native and makes a round trip
    // once all are ready; what went wrong, one entry per loader that failed.
    private static List<String> loadAtOnce(ExecutorService threads, File tmpdir, File home) throws Exception {
        String previousTmpdir = System.setProperty(NativeLoader.TMPDIR_PROPERTY, tmpdir.getPath());
        String previousHome = System.setProperty("user.home", home.getPath());
        CyclicBarrier ready = new CyclicBarrier(LOADERS);
        List<Future<String>> loads = new ArrayList<>();
        try {
            for (int i = 0; i < LOADERS; i++) {
                loads.add(threads.submit(() -> {
                    try (URLClassLoader loader = LoaderTest.isolated(JarRun.JAR)) {
                        Class<?> ornwick = Class.forName(OrnwickJava.class.getName(), false, loader);
                        ready.await(1, TimeUnit.MINUTES);
                        Class.forName(ornwick.getName(), true, loader);
                        String sealed = (String) ornwick.getMethod("CryptProtectData", String.class).invoke(null, "x");
                        Object opened = ornwick.getMethod("CryptUnprotectData", String.class).invoke(null, sealed);
                        return "x".equals(opened) ? null : "the round trip gave " + opened;
                    } catch (Throwable e) {
                        StringWriter trace = new StringWriter();
                        e.printStackTrace(new PrintWriter(trace));
                        return trace.toString();
                    }
                }));
            }
            List<String> failures = new ArrayList<>();
            for (Future<String> load : loads) {
                String failure = load.get(2, TimeUnit.MINUTES);
                if (failure != null)
                    failures.add(failure);
            }
            return failures;
        } finally {
            LoaderTest.restore(NativeLoader.TMPDIR_PROPERTY, previousTmpdir);
            LoaderTest.restore("user.home", previousHome);
        }
    }
}
