package com.quelbrin.ornwick;

import static com.quelbrin.ornwick.AnotherUser.asNobody;
import static com.quelbrin.ornwick.AnotherUser.attackerFile;
import static com.quelbrin.ornwick.AnotherUser.rootsPrivateFolder;
import static com.quelbrin.ornwick.AnotherUser.runAsNobody;
import static com.quelbrin.ornwick.AnotherUser.sharedFolder;
import static com.quelbrin.ornwick.AnotherUser.shell;
import static com.quelbrin.ornwick.AnotherUser.uid;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.Collections;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The loader's Windows branch run by root with another local user, nobody,
 * as the attacker. Root's JVMs have the Windows-like file system (as in
 * {@link WindowsLoaderTest}) and a profile that can't be used, so the copy
 * goes to ornwick-natives in ornwick.tmpdir: a folder everyone may use,
 * with the sticky bit, as C:\Windows\Temp is or a %TEMP% that users share.
 */
class WindowsLoaderAttackTest {
    private static final String KEPT = LoaderTest.KEPT;
    private static final String NATIVES = WindowsFolders.TEMPORARY_FOLDER;
    private static final long HOUR = TimeUnit.HOURS.toMillis(1);
    private static final String[] NOBODYS_OLD = {NATIVES + "-1", NATIVES + "-2", NATIVES + "-3"};

    @TempDir
    File folder;
    private File temp;
    private File rootsPrivate;
    private File marker;

    @BeforeEach
    void aSharedTemporaryFolder() throws Exception {
        AnotherUser.needRootAndNobody(folder);
        temp = sharedFolder(folder, "temp", "1777");
        rootsPrivate = rootsPrivateFolder(folder);
        Files.write(new File(rootsPrivate, "root's file").toPath(), "root's own\n".getBytes(StandardCharsets.US_ASCII));
        // A file where the profile's folder would be.
        Files.write(new File(folder, "profile").toPath(), new byte[0]);
        marker = new File(folder, "attacker's code ran");
    }

    // Made by nobody before root's JVM starts, under the name of root's
    // folder: $1 the temporary folder, $2 the attacker's library, $3 the
    // kept copy's name, $4 a private folder of root's.
    static Stream<Arguments> plantedFolders() {
        return Stream.of(
                Arguments.of("an empty folder open to all", "mkdir -m 0777 \"$1/" + NATIVES + "\""),
                Arguments.of("a folder holding the attacker's library under the kept copy's name",
                        "mkdir -m 0755 \"$1/" + NATIVES + "\" && cp \"$2\" \"$1/" + NATIVES + "/$3\""),
                Arguments.of("a link to a private folder of root's", "ln -s \"$4\" \"$1/" + NATIVES + "\""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("plantedFolders")
    void anotherUsersFolderAtTheNameIsNeverUsed(String name, String plant) throws Exception {
        runAsNobody(plant, temp.getPath(), attackerFile(folder, "ornwick.test.planted").getPath(), KEPT,
                rootsPrivate.getPath());
        File planted = new File(temp, NATIVES);
        Map<String, String> nobodys = tree(planted);
        Map<String, String> roots = tree(rootsPrivate);
        for (int i = 0; i < 2; i++) {
            JarRun run = victim();
            assertTrue(run.err.startsWith("Ornwick: not using " + planted + ", which "), run.err);
        }
        assertEquals(nobodys, tree(planted));
        assertEquals(roots, tree(rootsPrivate));
        // Each run loaded from a folder of its own, which stays while its DLL
        // is loaded (until a later start sweeps it), closed to nobody.
        for (String entry : LoaderTest.names(temp)) {
            if (!entry.equals(NATIVES)) {
                assertTrue(entry.startsWith(NATIVES + "-"), entry);
                assertClosedToOthers(new File(temp, entry));
            }
        }
    }

    // Nobody's folders under the names of those made for one run, an hour
    // old: the sweep takes root's own beside them and leaves nobody's.
    @Test
    void anotherUsersOldFoldersForOneRunAreNotSwept() throws Exception {
        // An empty folder, one holding the attacker's library under the kept
        // copy's name, and a link to a private folder of root's.
        runAsNobody("cd \"$1\" && mkdir \"$5\" \"$6\" && cp \"$2\" \"$6/$3\" && ln -s \"$4\" \"$7\""
                + " && touch -h -d '1 hour ago' \"$6/$3\" \"$5\" \"$6\" \"$7\"",
                temp.getPath(), attackerFile(folder, "ornwick.test.planted").getPath(), KEPT, rootsPrivate.getPath(),
                NOBODYS_OLD[0], NOBODYS_OLD[1], NOBODYS_OLD[2]);
        File rootsOld = new File(temp, NATIVES + "-4");
        assertTrue(rootsOld.mkdir());
        Files.write(new File(rootsOld, KEPT).toPath(), new byte[] {1});
        FileTime hourAgo = FileTime.fromMillis(System.currentTimeMillis() - HOUR);
        Files.setLastModifiedTime(new File(rootsOld, KEPT).toPath(), hourAgo);
        Files.setLastModifiedTime(rootsOld.toPath(), hourAgo);
        Map<String, Map<String, String>> nobodys = new TreeMap<>();
        for (String entry : NOBODYS_OLD)
            nobodys.put(entry, tree(new File(temp, entry)));
        Map<String, String> roots = tree(rootsPrivate);

        victim();
        assertFalse(rootsOld.exists());
        for (String entry : NOBODYS_OLD)
            assertEquals(nobodys.get(entry), tree(new File(temp, entry)), entry);
        assertEquals(roots, tree(rootsPrivate));
    }

    // Once root's JVM has made its folder and copy, nobody can't read or
    // change either, and root's next start finds them as they were.
    @Test
    void rootsFolderAndCopyAreClosedToAnotherUser() throws Exception {
        victim();
        File natives = new File(temp, NATIVES);
        assertClosedToOthers(natives);
        Map<String, String> roots = tree(natives);
        assertEquals(Arrays.asList(KEPT), LoaderTest.names(natives));
        String[] attempts = {"ls \"$1\"", "cat \"$1/$2\"", ": >> \"$1/$2\"", ": > \"$1/planted\"",
                "mv \"$1/$2\" \"$1/moved\"", "rm -f \"$1/$2\"", "rm -rf \"$1\"", "mv \"$1\" \"$1-moved\""};
        for (String attempt : attempts) {
            Process process = asNobody(shell(attempt, natives.getPath(), KEPT).command()
                    .toArray(new String[0])).start();
            String out = new String(JarRun.readAll(process.getInputStream()), StandardCharsets.UTF_8);
            assertNotEquals(0, process.waitFor(), attempt + ": " + out);
            assertEquals(roots, tree(natives), attempt);
        }
        victim();
        assertEquals(roots, tree(natives));
    }

    // The JDK can't protect a list from inheritance: once the shared
    // folder's list is changed to let everyone do everything and passed on
    // to all below it, nobody may change root's folder and copy for real,
    // and does. Root's next start loads none of it, and sets the folder back
    // to root's alone.
    @Test
    void aListPassedOnAgainIsSetBackAndWhatNobodyChangedIsNotLoaded() throws Exception {
        victim();
        File natives = new File(temp, NATIVES);
        WindowsLikeFileSystemProvider windows = new WindowsLikeFileSystemProvider(FileSystems.getDefault().provider());
        windows.setAndPropagate(windows.wrap(temp.toPath()), Collections.singletonList(WindowsLikeSecurity.allow(
                WindowsLikeSecurity.EVERYONE, WindowsLikeSecurity.FULL, WindowsLikeSecurity.INHERITED_BY_ALL)));
        runAsNobody("cp \"$2\" \"$1/$3\" && : > \"$1/planted\"", natives.getPath(),
                attackerFile(folder, "ornwick.test.planted").getPath(), KEPT);
        victim();
        assertClosedToOthers(natives);
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(
                new File(natives, KEPT).toPath(), LinkOption.NOFOLLOW_LINKS)));
        assertTrue(new File(natives, "planted").exists());
    }

    // On Windows the folder's access list, root's alone and inherited by
    // what is made in it, keeps others out of the folder and its copies;
    // here the real mode follows the list, and the folder inherits, from
    // the shared folder's mode, a list that lets everyone in until the
    // loader sets it to root's alone.
    private static void assertClosedToOthers(File madeByRoot) throws Exception {
        assertEquals(Integer.valueOf(0), uid(madeByRoot.toPath()), madeByRoot.getPath());
        assertEquals("rwx------", PosixFilePermissions.toString(
                Files.getPosixFilePermissions(madeByRoot.toPath(), LinkOption.NOFOLLOW_LINKS)), madeByRoot.getPath());
    }

    // A root JVM protecting a text from the Windows-like file system, the
    // temporary folder the shared one.
    private JarRun victim() throws Exception {
        JarRun run = JarRun.startWindowsLike(folder, new File(folder, "profile").getPath(),
                Arrays.asList("-D" + NativeLoader.TMPDIR_PROPERTY + "=" + temp),
                Collections.singletonMap("ORNWICK_ATTACK_MARKER", marker.getPath()), Main.class, "protect").finish();
        assertFalse(marker.exists(), "the attacker's library ran in root's JVM");
        WindowsLoaderTest.assertStarted(run);
        return run;
    }

    // Each entry under top, by its path from top (top itself ""), with its
    // owner, mode and time, and a file's digest or a link's target; links
    // are not followed.
    private static Map<String, String> tree(File top) throws Exception {
        Map<String, String> entries = new TreeMap<>();
        try (Stream<Path> walk = Files.walk(top.toPath())) {
            for (Path entry : (Iterable<Path>) walk::iterator) {
                Map<String, Object> seen = Files.readAttributes(entry, "unix:uid,mode,lastModifiedTime",
                        LinkOption.NOFOLLOW_LINKS);
                String what = Files.isSymbolicLink(entry) ? "-> " + Files.readSymbolicLink(entry)
                        : Files.isRegularFile(entry, LinkOption.NOFOLLOW_LINKS) ? JarRun.sha256(Files.readAllBytes(entry))
                        : "";
                entries.put(top.toPath().relativize(entry).toString(), seen.get("uid") + " "
                        + Integer.toOctalString((Integer) seen.get("mode")) + " " + seen.get("lastModifiedTime") + " "
                        + what);
            }
        }
        return entries;
    }
}
