package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static com.quelbrin.ornwick.AnotherUser.NOBODY;
import static com.quelbrin.ornwick.AnotherUser.asNobody;
import static com.quelbrin.ornwick.AnotherUser.attackerFile;
import static com.quelbrin.ornwick.AnotherUser.finish;
import static com.quelbrin.ornwick.AnotherUser.rootsPrivateFolder;
import static com.quelbrin.ornwick.AnotherUser.runAsNobody;
import static com.quelbrin.ornwick.AnotherUser.sharedFolder;
import static com.quelbrin.ornwick.AnotherUser.shell;
import static com.quelbrin.ornwick.AnotherUser.uid;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The jar's loader run by root with another local user, nobody, as the
 * attacker. Folders the attacker may use are made under a test folder that
 * nobody can enter but not change.
 */
class LoaderAttackTest {
    private static final int VICTIM_RUNS = 3;

    @TempDir
    File folder;

    @BeforeEach
    void needsRootAndNobody() throws Exception {
        AnotherUser.needRootAndNobody(folder);
    }

    // The attacker watches a folder that everyone may change and has no
    // sticky bit, and swaps whatever the root JVM makes there.
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"swap", "link"})
    void anotherUserWatchingASharedFolderGetsNothingInto(String attack) throws Exception {
        File shared = sharedFolder(folder, "shared", "0777");
        File rootsFile = new File(folder, "root's file");
        byte[] rootsBytes = "root's own\n".getBytes(StandardCharsets.US_ASCII);
        Files.write(rootsFile.toPath(), rootsBytes);
        File marker = new File(folder, "attacker's code ran");
        String payload = attack.equals("swap") ? attackerFile(folder, "ornwick.test.planted").getPath() : rootsFile.getPath();
        Process attacker = asNobody(attackerFile(folder, "ornwick.test.attacker").getPath(), attack, shared.getPath(), payload)
                .start();
        try {
            try (BufferedReader out = new BufferedReader(
                    new InputStreamReader(attacker.getInputStream(), StandardCharsets.US_ASCII))) {
                assertEquals("watching", out.readLine());
                for (int i = 0; i < VICTIM_RUNS; i++) {
                    JarRun run = victim(shared, marker);
                    assertFalse(marker.exists(), "the attacker's library ran in root's JVM, run " + i);
                    assertArrayEquals(rootsBytes, Files.readAllBytes(rootsFile.toPath()), "run " + i);
                    assertEquals(0, run.exitStatus, run.err);
                }
            }
        } finally {
            attacker.destroy();
            attacker.waitFor(10, TimeUnit.SECONDS);
        }
        // The copy went to root's cache, and nothing of root's into the shared folder.
        assertTrue(new File(LoaderTest.privateFolder(new File(folder, "cache")), LoaderTest.KEPT).isFile());
        for (String name : shared.list())
            assertEquals(Integer.valueOf(NOBODY), uid(new File(shared, name).toPath()), name);
    }

    // Made before root's JVM starts, under the name of root's private folder
    // in a sticky folder everyone may use: $1 is that folder, $2 the
    // attacker's library, $3 the kept copy's name, $4 a private folder of root's.
    static Stream<Arguments> plantedFolders() {
        return Stream.of(
                Arguments.of("another user's folder open to all, holding the attacker's library", true,
                        "mkdir -m 0777 \"$1/ornwick-0\" && cp \"$2\" \"$1/ornwick-0/$3\""),
                Arguments.of("another user's private folder", true, "mkdir -m 0700 \"$1/ornwick-0\""),
                Arguments.of("another user's link to a private folder of root's", true, "ln -s \"$4\" \"$1/ornwick-0\""),
                Arguments.of("another user's file", true, "cp \"$2\" \"$1/ornwick-0\""),
                Arguments.of("root's own folder that others may enter", false, "mkdir -m 0755 \"$1/ornwick-0\""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("plantedFolders")
    void aPlantedPrivateFolderIsNeverUsedAndDeniesNothing(String name, boolean byNobody, String plant) throws Exception {
        File shared = sharedFolder(folder, "sticky", "1777");
        File rootsPrivate = rootsPrivateFolder(folder);
        String[] args = {shared.getPath(), attackerFile(folder, "ornwick.test.planted").getPath(), LoaderTest.KEPT,
                rootsPrivate.getPath()};
        if (byNobody)
            runAsNobody(plant, args);
        else
            finish(shell(plant, args).start());
        Path planted = new File(shared, "ornwick-0").toPath();
        Object owner = uid(planted);
        List<String> inside =
                Files.isDirectory(planted, LinkOption.NOFOLLOW_LINKS) ? LoaderTest.names(planted.toFile()) : null;

        File marker = new File(folder, "attacker's code ran");
        JarRun run = victim(shared, marker);
        assertEquals(0, run.exitStatus, run.err);
        assertFalse(marker.exists());
        assertTrue(run.err.startsWith("Ornwick: not using " + planted + ", which "), run.err);
        assertEquals(owner, uid(planted));
        if (inside != null)
            assertEquals(inside, LoaderTest.names(planted.toFile()));
        assertEquals(Collections.emptyList(), LoaderTest.names(rootsPrivate));
        // The folder made for the run is gone with it.
        assertEquals(Arrays.asList("ornwick-0"), LoaderTest.names(shared));
    }

    @Test
    void anotherUsersFilesInASharedFolderSurvive() throws Exception {
        File shared = sharedFolder(folder, "sticky", "1777");
        String[] names = {"ornwick-1-libOrnwickJava.so", "ornwick-2-libOrnwickJava.so", "ornwick-3-libOrnwickJava.so"};
        // A file, an empty folder and a link, all days old.
        runAsNobody("cd \"$1\" && touch \"$2\" && mkdir \"$3\" && ln -s \"$2\" \"$4\""
                + " && touch -h -d '2 days ago' \"$2\" \"$3\" \"$4\"", shared.getPath(), names[0], names[1], names[2]);
        JarRun run = victim(shared, new File(folder, "marker"));
        assertEquals(0, run.exitStatus, run.err);
        for (String name : names) {
            Path entry = new File(shared, name).toPath();
            assertEquals(Integer.valueOf(NOBODY), uid(entry), name);
        }
    }

    // A copy of the right bytes that is nobody's (a restore or root's own
    // slip could leave one) is nobody's to rewrite: it is replaced, never
    // loaded as it is.
    @Test
    void aKeptCopyOfAnotherUsersIsReplaced() throws Exception {
        File tmpdir = rootsPrivateFolder(folder);
        File own = new File(tmpdir, "ornwick-0");
        Files.createDirectory(own.toPath(), PosixFilePermissions.asFileAttribute(
                PosixFilePermissions.fromString("rwx------")));
        Path kept = new File(own, LoaderTest.KEPT).toPath();
        byte[] bundled = LoaderTest.bundledBytes(JarRun.JAR);
        Files.write(kept, bundled);
        Files.setPosixFilePermissions(kept, PosixFilePermissions.fromString("rw-------"));
        finish(new ProcessBuilder("chown", NOBODY, kept.toString()).redirectErrorStream(true).start());
        JarRun run = victim(tmpdir, new File(folder, "marker"));
        assertEquals(0, run.exitStatus, run.err);
        assertEquals(Integer.valueOf(0), uid(kept));
        assertArrayEquals(bundled, Files.readAllBytes(kept));
    }

    // With the temporary folder unsafe, the loader turns to the cache
    // folder, where another user's link would send it into a folder of root's.
    @Test
    void anotherUsersLinkAtTheCacheFolderIsNotFollowed() throws Exception {
        File shared = sharedFolder(folder, "shared", "0777");
        File sticky = sharedFolder(folder, "sticky", "1777");
        File rootsPrivate = rootsPrivateFolder(folder);
        File cache = new File(sticky, "cache");
        runAsNobody("ln -s \"$1\" \"$2\"", rootsPrivate.getPath(), cache.getPath());
        JarRun run = victim(shared, new File(folder, "marker"), cache);
        assertEquals(1, run.exitStatus, run.err);
        assertTrue(run.err.contains(cache + " is a link of another user's (uid " + NOBODY + ")"), run.err);
        assertEquals(Collections.emptyList(), LoaderTest.names(rootsPrivate));
    }

    // Under umask 0777 nobody's folders and files would be made 0000 and
    // unusable; the one made for this run, beside another of nobody's that
    // others may enter, still serves and goes with the run.
    @Test
    void aFolderMadeForOneRunUnderAStrictUmaskServesAndGoes() throws Exception {
        File shared = sharedFolder(folder, "sticky", "1777");
        runAsNobody("mkdir -m 0755 \"$1/ornwick-" + NOBODY + "\"", shared.getPath());
        // Protected text that the native, once loaded, refuses to recover.
        File in = new File(folder, "protected");
        Files.write(in.toPath(), "AAAA".getBytes(StandardCharsets.US_ASCII));
        File err = new File(folder, "err");
        Process jvm = asNobody("/bin/sh", "-c", "umask 0777 && exec \"$@\"", "sh",
                new File(System.getProperty("java.home"), "bin/java").getPath(), "-XX:-UsePerfData",
                "-D" + NativeLoader.TMPDIR_PROPERTY + "=" + shared, "-jar", JarRun.JAR.getPath(), "unprotect")
                .redirectErrorStream(false).redirectInput(in).redirectError(err).start();
        int status = jvm.waitFor();
        String printed = new String(Files.readAllBytes(err.toPath()), StandardCharsets.UTF_8);
        assertEquals(1, status, printed);
        assertTrue(printed.contains("which others may use (mode 0755)") && printed.contains("could not be recovered"),
                printed);
        assertEquals(Arrays.asList("ornwick-" + NOBODY), LoaderTest.names(shared));
    }

    // Folders of nobody's, days old, under the names of root's folders for
    // one run, beside a private folder of root's that nobody made first so
    // that root's JVM makes one of its own and sweeps: nobody's stay.
    @Test
    void anotherUsersFoldersUnderTheNamesOfFoldersForOneRunAreNotSwept() throws Exception {
        File shared = sharedFolder(folder, "sticky", "1777");
        File rootsPrivate = rootsPrivateFolder(folder);
        Files.write(new File(rootsPrivate, "root's file").toPath(), bytes("root's own"));
        runAsNobody("cd \"$1\" && mkdir -m 0700 ornwick-0 ornwick-0-1 && touch ornwick-0-1/" + LoaderTest.KEPT
                + " && ln -s \"$2\" ornwick-0-2 && touch -h -d '2 days ago' ornwick-0-1 ornwick-0-2",
                shared.getPath(), rootsPrivate.getPath());
        JarRun run = victim(shared, new File(folder, "marker"));
        assertEquals(0, run.exitStatus, run.err);
        assertTrue(run.err.startsWith("Ornwick: not using " + new File(shared, "ornwick-0")), run.err);
        assertEquals(Arrays.asList("ornwick-0", "ornwick-0-1", "ornwick-0-2"), LoaderTest.names(shared));
        assertEquals(Arrays.asList(LoaderTest.KEPT), LoaderTest.names(new File(shared, "ornwick-0-1")));
        assertEquals(Arrays.asList("root's file"), LoaderTest.names(rootsPrivate));
    }

    // In a user namespace that maps root as 65534, the overflow uid, as a
    // rootless container whose image runs as nobody maps its user, nobody's
    // files show as 65534 too, the process's own uid; outside it they are
    // refused as another user's. $1 is a folder of root's for the test, $2
    // a private folder of root's in it. The place given as the temporary
    // folder is refused, and nothing is made where it leads.
    static Stream<Arguments> anotherUsersPlacesSeenFromAUserNamespace() {
        return Stream.of(
                Arguments.of("nobody's sticky folder open to all", "shared",
                        "mkdir -m 1777 \"$1/shared\" && chown 65534:65534 \"$1/shared\"",
                        " shows this process's own uid, 65534", "shared"),
                Arguments.of("nobody's link to a private folder of root's", "link",
                        "ln -s \"$2\" \"$1/link\" && chown -h 65534:65534 \"$1/link\"",
                        " is a link that shows this process's own uid, 65534", "root's private"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("anotherUsersPlacesSeenFromAUserNamespace")
    void anotherUsersPlaceSeenFromAUserNamespaceIsRefused(String name, String place, String plant, String reason,
            String untouched) throws Exception {
        File base = namespaceFolder();
        File rootsPrivate = rootsPrivateFolder(base);
        finish(shell(plant, base.getPath(), rootsPrivate.getPath()).start());
        File tmpdir = new File(base, place);
        // With the cache behind the same place, nothing loads: the refusal says why.
        JarRun refused = inUserNamespace(tmpdir, new File(tmpdir, "cache"));
        assertTrue(refused.err.contains(tmpdir + reason + ", which in this user namespace is also the overflow uid")
                && refused.err.contains("could not load the bundled native"), refused.err);
        assertEquals(Collections.emptyList(), LoaderTest.names(new File(base, untouched)));
        // With a cache of root's, the run loads from there.
        JarRun loaded = inUserNamespace(tmpdir, new File(base, "cache"));
        assertLoaded(loaded);
        assertTrue(new File(new File(base, "cache/ornwick-" + NOBODY), LoaderTest.KEPT).isFile());
        assertEquals(Collections.emptyList(), LoaderTest.names(new File(base, untouched)));
    }

    // A kept copy of nobody's in the namespaced process's own folder looks
    // like the process's own there: it is replaced, not taken as it is.
    @Test
    void aKeptCopyOfAnotherUsersSeenFromAUserNamespaceIsReplaced() throws Exception {
        File tmpdir = new File(namespaceFolder(), "tmp");
        File own = new File(tmpdir, "ornwick-" + NOBODY);
        Files.createDirectories(own.toPath());
        Files.setPosixFilePermissions(own.toPath(), PosixFilePermissions.fromString("rwx------"));
        Path kept = new File(own, LoaderTest.KEPT).toPath();
        byte[] bundled = LoaderTest.bundledBytes(JarRun.JAR);
        Files.write(kept, bundled);
        Files.setPosixFilePermissions(kept, PosixFilePermissions.fromString("rw-------"));
        finish(new ProcessBuilder("chown", NOBODY, kept.toString()).redirectErrorStream(true).start());
        assertLoaded(inUserNamespace(tmpdir, new File(tmpdir, "cache")));
        assertEquals(Integer.valueOf(0), uid(kept));
        assertArrayEquals(bundled, Files.readAllBytes(kept));
    }

    // What the namespaced process made itself it can show to be its own:
    // the next start uses the same folder and copy.
    @Test
    void aFolderTheNamespacedProcessMadeIsItsOwn() throws Exception {
        File tmpdir = new File(namespaceFolder(), "tmp");
        assertTrue(tmpdir.mkdir());
        File own = new File(tmpdir, "ornwick-" + NOBODY);
        Object firstCopy = null;
        for (int i = 0; i < 2; i++) {
            JarRun run = inUserNamespace(tmpdir, new File(tmpdir, "cache"));
            assertLoaded(run);
            assertFalse(run.err.contains("Ornwick: not using"), run.err);
            assertEquals(Arrays.asList(own.getName()), LoaderTest.names(tmpdir));
            assertEquals(Arrays.asList(LoaderTest.KEPT), LoaderTest.names(own));
            Object copy = Files.getAttribute(new File(own, LoaderTest.KEPT).toPath(), "fileKey");
            assertEquals(firstCopy == null ? copy : firstCopy, copy, "start " + i + " wrote it again");
            firstCopy = copy;
        }
    }

    // A folder of root's for a user namespace test, in the build's own
    // temporary folder: every folder above the test's must be one that the
    // namespaced process, root mapped as 65534, can show to be its own,
    // which the machine's sticky /tmp, open to all, is not.
    private File namespaceFolder() throws Exception {
        File build = new File(System.getProperty(NativeLoader.TMPDIR_PROPERTY)).getCanonicalFile();
        for (File at = build; at != null; at = at.getParentFile()) {
            int mode = (Integer) Files.getAttribute(at.toPath(), "unix:mode");
            assumeTrue(uid(at.toPath()).equals(0) && (mode & 0222) == 0200,
                    "the user namespace tests need the build's folders root's and writable by root alone; " + at
                            + " is not");
        }
        Process unshare = new ProcessBuilder(namespaced("true")).redirectErrorStream(true).start();
        String out = finishAny(unshare);
        assumeTrue(unshare.exitValue() == 0, "the user namespace tests need unshare --user: " + out);
        namespaceFolders.add(Files.createTempDirectory(build.toPath(), "user-namespace-"));
        File base = namespaceFolders.get(namespaceFolders.size() - 1).toFile();
        Files.setPosixFilePermissions(base.toPath(), PosixFilePermissions.fromString("rwxr-xr-x"));
        return base;
    }

    private final List<Path> namespaceFolders = new ArrayList<>();

    @AfterEach
    void removeNamespaceFolders() throws Exception {
        for (Path made : namespaceFolders) {
            try (Stream<Path> all = Files.walk(made)) {
                for (Path path : all.sorted(Comparator.reverseOrder()).collect(Collectors.toList()))
                    Files.delete(path);
            }
        }
    }

    private static List<String> namespaced(String... command) {
        List<String> full = new ArrayList<>(Arrays.asList("unshare", "--user", "--map-user=" + NOBODY,
                "--map-group=" + NOBODY));
        full.addAll(Arrays.asList(command));
        return full;
    }

    // A JVM of root's in a user namespace that maps root as 65534,
    // recovering a damaged text: that says whether the native loaded
    // without depending on the machine key.
    private JarRun inUserNamespace(File tmpdir, File cache) throws Exception {
        File in = new File(folder, "damaged");
        Files.write(in.toPath(), bytes("AAAA"));
        File err = File.createTempFile("stderr-", "", folder);
        ProcessBuilder jvm = new ProcessBuilder(namespaced(
                new File(System.getProperty("java.home"), "bin/java").getPath(), "-XX:-UsePerfData",
                "-D" + NativeLoader.TMPDIR_PROPERTY + "=" + tmpdir, "-jar", JarRun.JAR.getPath(), "unprotect"))
                .redirectInput(in).redirectOutput(File.createTempFile("stdout-", "", folder)).redirectError(err);
        jvm.environment().put("XDG_CACHE_HOME", cache.getPath());
        int status = jvm.start().waitFor();
        return JarRun.ended(status, new String(Files.readAllBytes(err.toPath()), StandardCharsets.UTF_8));
    }

    private static void assertLoaded(JarRun run) {
        assertTrue(run.exitStatus == 1 && run.err.contains("could not be recovered")
                && !run.err.contains("could not load"), run.err);
    }

    private static String finishAny(Process process) throws Exception {
        String out = new String(JarRun.readAll(process.getInputStream()), StandardCharsets.UTF_8);
        process.waitFor();
        return out;
    }

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    private JarRun victim(File tmpdir, File marker) throws Exception {
        return victim(tmpdir, marker, new File(folder, "cache"));
    }

    // A root JVM protecting a text, its temporary and cache folders the given ones.
    private JarRun victim(File tmpdir, File marker, File cache) throws Exception {
        Map<String, String> environment = new HashMap<>();
        environment.put("ORNWICK_ATTACK_MARKER", marker.getPath());
        environment.put("XDG_CACHE_HOME", cache.getPath());
        JarRun run = JarRun.start(folder, "secret".getBytes(StandardCharsets.UTF_8),
                Arrays.asList("-D" + NativeLoader.TMPDIR_PROPERTY + "=" + tmpdir), environment, "protect").finish();
        if (run.exitStatus == 0)
            assertEquals("secret", OrnwickJava.CryptUnprotectData(new String(run.out, StandardCharsets.US_ASCII).trim()));
        return run;
    }
}
