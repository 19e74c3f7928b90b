package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.Collections;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Class loaders of one JVM loading the bundled native at the same moment
 * into one folder nothing was made in yet ({@link RacingClassLoaders}), many
 * rounds over, in this process. The cache folder is ~/.cache, user.home
 * being set for each round, so XDG_CACHE_HOME must be unset.
 */
class LoaderRaceTest {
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
        ExecutorService threads = Executors.newFixedThreadPool(RacingClassLoaders.LOADERS);
        try {
            for (int round = 0; round < ROUNDS; round++) {
                File home = new File(folder, "round-" + round);
                File tmpdir = new File(home, "tmp");
                assertTrue(tmpdir.mkdirs());
                Files.setPosixFilePermissions(tmpdir.toPath(), PosixFilePermissions.fromString(tmpdirPermissions));
                assertEquals(Collections.emptyList(), RacingClassLoaders.loadAtOnce(threads, tmpdir, home),
                        "round " + round);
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
}
