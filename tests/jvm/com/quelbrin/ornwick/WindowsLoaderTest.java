package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.Closeable;
import java.io.File;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystemException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The loader's Windows branch, run on Linux: each JVM started here has
 * {@link WindowsLikeFileSystemProvider} as its default file system, so the
 * loader takes Windows' rules while os.name still names Linux and the real
 * library loads. The profile is {@code profile} (LOCALAPPDATA), the
 * temporary folder {@code temp} (ornwick.tmpdir).
 */
class WindowsLoaderTest {
    private static final String KEPT = LoaderTest.KEPT;
    private static final long DAY = TimeUnit.DAYS.toMillis(1);

    @TempDir
    File folder;

    @Test
    void aPlainStartCopiesIntoTheProfileAndLaterStartsReuseTheCopy() throws Exception {
        Object firstCopy = null;
        for (int i = 0; i < 3; i++) {
            assertStarted(start());
            File kept = new File(natives(), KEPT);
            assertArrayEquals(LoaderTest.bundledBytes(JarRun.JAR), Files.readAllBytes(kept.toPath()));
            Object copy = Files.getAttribute(kept.toPath(), "unix:ino");
            assertEquals(firstCopy == null ? copy : firstCopy, copy, "start " + i + " wrote it again");
            firstCopy = copy;
            assertEquals(Arrays.asList(KEPT), LoaderTest.names(natives()));
        }
    }

    @Test
    void aDamagedCopyIsReplaced() throws Exception {
        assertTrue(natives().mkdirs());
        Files.write(new File(natives(), KEPT).toPath(), "other bytes".getBytes(StandardCharsets.US_ASCII));
        assertStarted(start());
        assertArrayEquals(LoaderTest.bundledBytes(JarRun.JAR), Files.readAllBytes(new File(natives(), KEPT).toPath()));
    }

    // Files.createDirectories of JDK 8, 11 and 17.0.0 to 17.0.13.
    @Test
    void aLinkAtNativesOnTheOldCreateDirectoriesServesAFolderForTheRun() throws Exception {
        File elsewhere = new File(folder, "elsewhere");
        assertTrue(elsewhere.mkdir() && new File(folder, "profile/Ornwick").mkdirs());
        Files.createSymbolicLink(natives().toPath(), elsewhere.toPath());
        JarRun run = start("-Dornwick.test.windows.oldCreateDirectories=true").finish();
        assertStarted(run);
        assertTrue(run.err.startsWith("Ornwick: not using " + natives() + ", which is a link"), run.err);
        assertEquals(Collections.emptyList(), LoaderTest.names(elsewhere));
    }

    @Test
    void anUnwritableProfileGivesWayToTheTemporaryFolder() throws Exception {
        File notAFolder = new File(folder, "profile");
        Files.write(notAFolder.toPath(), new byte[0]);
        assertStarted(start());
        assertEquals(Arrays.asList(KEPT), LoaderTest.names(new File(folder, "temp/" + WindowsFolders.TEMPORARY_FOLDER)));
    }

    // LoadLibrary takes 259 characters: a profile deep enough that a copy
    // there could be longer is passed over before anything is made in it.
    @Test
    void aProfileTooDeepToLoadFromGivesWayToTheTemporaryFolder() throws Exception {
        char[] name = new char[200];
        Arrays.fill(name, 'p');
        File deep = new File(folder, new String(name));
        assertTrue(deep.mkdir());
        JarRun run = start(deep).finish();
        assertStarted(run);
        assertEquals(Collections.emptyList(), LoaderTest.names(deep));
        assertEquals(Arrays.asList(KEPT), LoaderTest.names(new File(folder, "temp/" + WindowsFolders.TEMPORARY_FOLDER)));
    }

    // MoveFileEx won't replace a read-only file: the attribute of the
    // user's own copy is cleared first, rather than the rename tried
    // again as if a scanner held the file.
    @Test
    void aReadOnlyDamagedCopyIsReplacedWhereItIs() throws Exception {
        assertTrue(natives().mkdirs());
        Path kept = new File(natives(), KEPT).toPath();
        Files.write(kept, "other bytes".getBytes(StandardCharsets.US_ASCII));
        Files.setAttribute(kept, "dos:readonly", true);
        assertStarted(start());
        assertArrayEquals(LoaderTest.bundledBytes(JarRun.JAR), Files.readAllBytes(kept));
        assertEquals(Collections.emptyList(), LoaderTest.names(new File(folder, "temp")));
    }

    @Test
    void aLinkAtTheKeptNameIsReplacedNotFollowed() throws Exception {
        assertTrue(natives().mkdirs());
        File elsewhere = new File(folder, "elsewhere");
        Files.write(elsewhere.toPath(), LoaderTest.bundledBytes(JarRun.JAR));
        Path kept = new File(natives(), KEPT).toPath();
        Files.createSymbolicLink(kept, elsewhere.toPath());
        assertStarted(start());
        assertTrue(Files.isRegularFile(kept, LinkOption.NOFOLLOW_LINKS));
        assertArrayEquals(LoaderTest.bundledBytes(JarRun.JAR), Files.readAllBytes(elsewhere.toPath()));
    }

    // A setting that is no path Windows takes (a quoted TEMP, a '?' that the
    // ANSI conversion of the command line left in a -D value) is made into
    // a path only when the places before it failed, and then passed over
    // with its reason.
    @Test
    void aTemporaryFolderThatIsNoPathIsNotLookedAtWhileTheProfileServes() throws Exception {
        assertStarted(start("-Dornwick.tmpdir=\"" + new File(folder, "temp") + "\""));
        assertEquals(Arrays.asList(KEPT), LoaderTest.names(natives()));
    }

    static Stream<Arguments> settingsThatAreNoPaths() {
        return Stream.of(
                Arguments.of("a quoted TEMP", "\"", "\"", '"'),
                Arguments.of("a '?' from the ANSI code page", "J?rgen", "", '?'));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("settingsThatAreNoPaths")
    void aTemporaryFolderThatIsNoPathFailsTheLoadWithItsReason(String name, String before, String after, char illegal)
            throws Exception {
        Files.write(new File(folder, "profile").toPath(), new byte[0]);
        JarRun run = start("-Dornwick.tmpdir=" + before + new File(folder, "temp") + after).finish();
        assertEquals(1, run.exitStatus, run.err);
        assertTrue(run.err.contains("the temporary folder (-Dornwick.tmpdir, else java.io.tmpdir, which is %TEMP%) is"
                + " not a path Windows takes: Illegal char <" + illegal + "> at index "), run.err);
        assertFalse(run.err.contains("ExceptionInInitializerError"), run.err);
    }

    @Test
    void aProfileThatIsNoPathGivesWayToTheTemporaryFolder() throws Exception {
        assertStarted(start(new File(folder, "J?rgen")));
        assertEquals(Arrays.asList(KEPT), LoaderTest.names(new File(folder, "temp/" + WindowsFolders.TEMPORARY_FOLDER)));
    }

    @Test
    void aFolderAtTheKeptNameDoesNotFailLaterStarts() throws Exception {
        assertTrue(new File(natives(), KEPT).mkdirs());
        for (int i = 0; i < 2; i++)
            assertStarted(start());
        assertTrue(new File(natives(), KEPT).isDirectory());
    }

    @Test
    void aCopyAScannerHoldsForAMomentIsRenamedOnceItLetsGo() throws Exception {
        assertStarted(start("-Dornwick.test.windows.antivirus=400"));
        assertEquals(Arrays.asList(KEPT), LoaderTest.names(natives()));
    }

    // Past the retries in both places: the start fails and leaves nothing
    // but the folders it made.
    @Test
    void aScannerThatHoldsTooLongFailsTheStartAndLeavesNoTransients() throws Exception {
        JarRun run = start("-Dornwick.test.windows.antivirus=4000", "-Dornwick.tmpdir=" + new File(folder, "none"))
                .finish();
        assertEquals(1, run.exitStatus, run.err);
        assertTrue(run.err.contains("held by a scanner") && run.err.contains("-Dornwick.tmpdir"), run.err);
        assertEquals(Collections.emptyList(), LoaderTest.names(natives()));
    }

    @Test
    void tenJvmsAtOnceShareOneCopy() throws Exception {
        List<JarRun.Started> started = new ArrayList<>();
        for (int i = 0; i < 10; i++)
            started.add(start());
        for (JarRun.Started each : started)
            assertStarted(each.finish());
        assertEquals(Arrays.asList(KEPT), LoaderTest.names(natives()));
    }

    // A link at natives gives each start a folder of its own, which keeps
    // its DLL while its JVM runs; a later start sweeps old ones.
    @Test
    void manyStartsLeaveNoPileUpOfFoldersMadeForOneRun() throws Exception {
        File elsewhere = new File(folder, "elsewhere");
        File ornwick = new File(folder, "profile/Ornwick");
        assertTrue(elsewhere.mkdir() && ornwick.mkdirs());
        Files.createSymbolicLink(natives().toPath(), elsewhere.toPath());
        for (int i = 0; i < 20; i++) {
            File old = new File(ornwick, "natives-old" + i);
            assertTrue(old.mkdir());
            Files.write(new File(old, KEPT).toPath(), new byte[] {1});
            Files.setLastModifiedTime(new File(old, KEPT).toPath(), FileTime.fromMillis(System.currentTimeMillis() - DAY));
            Files.setLastModifiedTime(old.toPath(), FileTime.fromMillis(System.currentTimeMillis() - DAY));
        }
        int starts = 4;
        for (int i = 0; i < starts; i++)
            assertStarted(start());
        List<String> perRun = LoaderTest.names(ornwick).stream().filter(name -> name.startsWith("natives-"))
                .collect(Collectors.toList());
        assertTrue(perRun.size() <= starts && perRun.stream().noneMatch(name -> name.startsWith("natives-old")),
                perRun.toString());
    }

    // A file being deleted while another handle has it open refuses every
    // access until that handle goes: it counts as gone, not as a failure.
    @Test
    void aFileBeingDeletedCountsAsGone() throws Exception {
        WindowsLikeFileSystemProvider windows = new WindowsLikeFileSystemProvider(FileSystems.getDefault().provider());
        Path natives = windows.wrap(folder.toPath());
        Path deleting = natives.resolve("tmp-1-libOrnwickJava.so");
        Files.write(new File(folder, "tmp-1-libOrnwickJava.so").toPath(), new byte[] {1});
        Files.setLastModifiedTime(new File(folder, "tmp-1-libOrnwickJava.so").toPath(),
                FileTime.fromMillis(System.currentTimeMillis() - DAY));
        WindowsFolder privateFolder = new WindowsFolder(natives, null, false);
        try (SeekableByteChannel held = Files.newByteChannel(deleting, StandardOpenOption.READ)) {
            Files.delete(deleting);
            assertNull(privateFolder.attributes(deleting.getFileName().toString()));
            NativeCopy.sweep(privateFolder);
            assertTrue(held.isOpen());
        }
        assertEquals(Collections.emptyList(), LoaderTest.names(folder));
    }

    // What was checked is what System.load gets: while pinned, the copy can
    // be neither written, nor deleted, nor renamed over.
    @Test
    void aPinnedCopyCanBeNeitherWrittenNorReplaced() throws Exception {
        WindowsLikeFileSystemProvider windows = new WindowsLikeFileSystemProvider(FileSystems.getDefault().provider());
        WindowsFolder privateFolder = new WindowsFolder(windows.wrap(folder.toPath()), null, false);
        Files.write(new File(folder, KEPT).toPath(), new byte[] {1});
        Files.write(new File(folder, "other").toPath(), new byte[] {2});
        Closeable pinned = privateFolder.pin(KEPT);
        try {
            assertThrows(FileSystemException.class, () -> privateFolder.rename("other", KEPT));
            assertThrows(FileSystemException.class, () -> privateFolder.delete(KEPT));
            assertThrows(FileSystemException.class,
                    () -> Files.newByteChannel(privateFolder.file(KEPT), StandardOpenOption.WRITE).close());
        } finally {
            pinned.close();
        }
        privateFolder.rename("other", KEPT);
        assertArrayEquals(new byte[] {2}, Files.readAllBytes(new File(folder, KEPT).toPath()));
    }

    // JDK-8195129: System.load's path reaches LoadLibrary in the ANSI code
    // page, where a character it lacks becomes '?'.
    static Stream<Arguments> encodings() {
        return Stream.of(
                Arguments.of("UTF-8", "C:\\Users\\J\u00fcrgen\\AppData\\Local", true),
                Arguments.of("windows-1252", "C:\\Users\\J\u00fcrgen\\AppData\\Local", true),
                Arguments.of("windows-1252", "C:\\Users\\\u042e\u0440\u0438\u0439\\AppData\\Local", false),
                Arguments.of("windows-1251", "C:\\Users\\\u042e\u0440\u0438\u0439\\AppData\\Local", true),
                Arguments.of("windows-1252", "C:\\Users\\\u5c71\u7530\\AppData\\Local", false),
                Arguments.of("windows-31j", "C:\\Users\\\u5c71\u7530\\AppData\\Local", true),
                Arguments.of("US-ASCII", "/home/j\u00fcrgen/.cache", false),
                // Windows maps 0x81 to U+0081; the JDK's windows-1252 leaves it out.
                Arguments.of("windows-1252", "C:\\Users\\x\u0081", false),
                // No charset encodes half a surrogate pair.
                Arguments.of("UTF-8", "C:\\Users\\\ud800", false),
                Arguments.of("UTF-8", "C:\\Users\\\ude00\ud83d", false),
                Arguments.of("UTF-8", "C:\\Users\\\ud83d\ude00", true));
    }

    // Class loaders of one JVM at once, each round in a profile nothing was
    // made in yet: each after the one that loaded the kept copy loads a copy
    // of its own, which stays while it is loaded.
    @Test
    void classLoadersStartingAtOnceShareOneFreshProfile() throws Exception {
        int rounds = 10;
        File races = new File(folder, "races");
        // Empty, the profile is each round's user.home's AppData/Local.
        JarRun run = JarRun.startWindowsLike(folder, "", Arrays.asList("-Dornwick.test.jar=" + JarRun.JAR),
                new HashMap<String, String>(), RacingClassLoaders.class,
                String.valueOf(rounds), races.getPath()).finish();
        assertEquals(0, run.exitStatus, new String(run.out, StandardCharsets.UTF_8) + run.err);
        for (int round = 0; round < rounds; round++) {
            File home = new File(races, "round-" + round);
            File natives = new File(home, "AppData/Local/Ornwick/natives");
            assertArrayEquals(LoaderTest.bundledBytes(JarRun.JAR), Files.readAllBytes(new File(natives, KEPT).toPath()));
            for (String name : LoaderTest.names(natives))
                assertTrue(name.equals(KEPT) || name.startsWith("tmp-"), natives + " holds " + name);
            assertEquals(Collections.emptyList(), LoaderTest.names(new File(home, "tmp")));
        }
    }

    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("encodings")
    void aPathIsLoadableWhereTheEncodingHoldsEachOfItsCharacters(String charset, String path, boolean encodable) {
        assertEquals(encodable, LoadablePath.encodable(path, Charset.forName(charset)));
    }

    private File natives() {
        return new File(folder, "profile/Ornwick/natives");
    }

    // A JVM protecting a text, on the Windows-like file system.
    private JarRun.Started start(String... options) throws Exception {
        return start(new File(folder, "profile"), options);
    }

    private JarRun.Started start(File profile, String... options) throws Exception {
        List<String> jvm = new ArrayList<>(Arrays.asList("-Dornwick.tmpdir=" + new File(folder, "temp")));
        jvm.addAll(Arrays.asList(options));
        new File(folder, "temp").mkdir();
        return JarRun.startWindowsLike(folder, profile.getPath(), jvm, new HashMap<String, String>(), Main.class, "protect");
    }

    private static void assertStarted(JarRun.Started started) throws Exception {
        assertStarted(started.finish());
    }

    // Started, and its protected text recovers the text.
    static void assertStarted(JarRun run) {
        assertEquals(0, run.exitStatus, run.err);
        assertEquals("secret", OrnwickJava.CryptUnprotectData(new String(run.out, StandardCharsets.US_ASCII).trim()));
    }
}
