package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.JarOutputStream;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The loader, run from the jar the build made with no java.library.path or
 * override. Each case that loads anew does so in a class loader of its own
 * over that jar, since a class loads its native only once.
 */
class LoaderTest {
    // The jar's native for the platform running the test.
    static final String OWN_NATIVE =
            NativeLoader.bundledResource(System.getProperty("os.name"), System.getProperty("os.arch")).substring(1);
    static final String KEPT = digest(JarRun.JAR) + "-" + OWN_NATIVE.substring(OWN_NATIVE.lastIndexOf('/') + 1);

    @TempDir
    File folder;

    @Test
    void bundledNativeLoadsFromItsKeptCopyInAFolderOfThisUsersAlone() throws Exception {
        assertNull(System.getProperty(NativeLoader.LIBRARY_PATH_PROPERTY));
        assertEquals("round trip", OrnwickJava.CryptUnprotectData(OrnwickJava.CryptProtectData("round trip")));
        File ownFolder = privateFolder(new File(System.getProperty(NativeLoader.TMPDIR_PROPERTY)).getCanonicalFile());
        File kept = new File(ownFolder, KEPT);
        assertTrue(Files.readAllLines(new File("/proc/self/maps").toPath(), StandardCharsets.UTF_8).stream()
                .anyMatch(line -> line.endsWith(" " + kept.getPath())), kept + " is mapped, and still there");
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(ownFolder.toPath())));
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(kept.toPath())));
        assertArrayEquals(bundledBytes(JarRun.JAR), Files.readAllBytes(kept.toPath()));
    }

    @Test
    void eachClassLoaderLoadsItsOwnCopyAndOnlyTheKeptOneStays() throws Exception {
        File tmpdir = new File(folder, "tmp");
        assertTrue(tmpdir.mkdir());
        String previous = System.setProperty(NativeLoader.TMPDIR_PROPERTY, tmpdir.getPath());
        try (URLClassLoader first = isolated(JarRun.JAR); URLClassLoader second = isolated(JarRun.JAR);
                URLClassLoader third = isolated(JarRun.JAR)) {
            String protectedText = call(first, "CryptProtectData", "shared key");
            assertEquals("shared key", call(second, "CryptUnprotectData", protectedText));
            assertEquals("shared key", call(third, "CryptUnprotectData", protectedText));
            assertEquals("shared key", call(first, "CryptUnprotectData", protectedText));
        } finally {
            restore(NativeLoader.TMPDIR_PROPERTY, previous);
        }
        assertEquals(Arrays.asList(KEPT), names(privateFolder(tmpdir)));
    }

    @Test
    void oneLibraryFileInTwoClassLoadersIsRefusedClearly() throws Exception {
        String library = System.getProperty("ornwick.test.library");
        try (URLClassLoader first = isolated(JarRun.JAR); URLClassLoader second = isolated(JarRun.JAR)) {
            String previous = System.setProperty(NativeLoader.LIBRARY_PATH_PROPERTY, library);
            try {
                assertEquals("x", call(first, "CryptUnprotectData", call(first, "CryptProtectData", "x")));
                String message = loadFailure(second);
                assertTrue(message.contains(library) && message.contains("one class loader only"), message);
            } finally {
                restore(NativeLoader.LIBRARY_PATH_PROPERTY, previous);
            }
        }
    }

    static Stream<Arguments> failures() {
        return Stream.of(
                Arguments.of("override names a missing file", NativeLoader.LIBRARY_PATH_PROPERTY,
                        "/nonexistent/libOrnwickJava.so", "/nonexistent/libOrnwickJava.so, does not exist"),
                Arguments.of("temporary folder missing", NativeLoader.TMPDIR_PROPERTY,
                        "/nonexistent/folder", "temporary folder /nonexistent/folder (-Dornwick.tmpdir) does not exist"),
                Arguments.of("temporary folder missing, its name with a line and a terminal's escape of its own",
                        NativeLoader.TMPDIR_PROPERTY, "/nonexistent/a\nOrnwick: forged\u001b[8m",
                        "temporary folder /nonexistent/a\\x0aOrnwick: forged\\x1b[8m (-Dornwick.tmpdir) does not exist"),
                Arguments.of("32-bit ARM", "os.arch", "arm", "no native library for os.name \"Linux\", os.arch \"arm\""),
                Arguments.of("32-bit JVM on Linux", "os.arch", "i386", "os.arch \"i386\""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void failuresSayWhatWasTriedAndWhy(String name, String property, String value, String expected) throws Exception {
        try (URLClassLoader loader = isolated(JarRun.JAR)) {
            String previous = System.setProperty(property, value);
            String message;
            try {
                message = loadFailure(loader);
            } finally {
                restore(property, previous);
            }
            assertTrue(message.startsWith("Ornwick: ") && message.contains(expected), message);
            if (property.equals("os.arch"))
                assertTrue(message.contains("System.loadLibrary(\"OrnwickJava\") failed"), message);
        }
    }

    // Each row of java/natives.table by each of its os.arch values, under its
    // os.name as it is and with a version after it ("Windows 10"); then
    // platforms the jar has no native for.
    static Stream<Arguments> platforms() throws IOException {
        List<Arguments> cases = new ArrayList<>();
        for (NativesTable row : NativesTable.rows()) {
            for (String osArch : row.osArch) {
                cases.add(Arguments.of(row.osName, osArch, "/" + row.entry()));
                cases.add(Arguments.of(row.osName + " 10", osArch, "/" + row.entry()));
            }
        }
        cases.add(Arguments.of("Linux", "i386", null));
        cases.add(Arguments.of("Windows 11", "arm", null));
        cases.add(Arguments.of("Mac OS X", "x86_64", null));
        return cases.stream();
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("platforms")
    void eachPlatformGetsTheNativeOfItsWidth(String osName, String osArch, String resource) {
        assertEquals(resource, NativeLoader.bundledResource(osName, osArch));
    }

    static Stream<Arguments> brokenJars() {
        byte[] garbage = "not a shared object".getBytes(StandardCharsets.US_ASCII);
        return Stream.of(
                Arguments.of("a native that won't load", garbage, JarRun.sha256(garbage),
                        "could not load the bundled native", true),
                Arguments.of("a native that doesn't match its digest", garbage, JarRun.sha256(bytes("another native")),
                        "the jar is damaged", true),
                Arguments.of("no digest", garbage, null, "lacks the SHA-256 digest of its native", false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("brokenJars")
    void aBrokenJarFailsClearlyAndLeavesNoCopy(String name, byte[] nativeBytes, String digest, String expected,
            boolean triedEachPlace) throws Exception {
        File broken = new File(folder, "broken.jar");
        copyJarWithNative(JarRun.JAR, broken, nativeBytes, digest);
        File tmpdir = new File(folder, "tmp");
        assertTrue(tmpdir.mkdir());
        String message;
        try (URLClassLoader loader = isolated(broken)) {
            String previous = System.setProperty(NativeLoader.TMPDIR_PROPERTY, tmpdir.getPath());
            try {
                message = loadFailure(loader);
            } finally {
                restore(NativeLoader.TMPDIR_PROPERTY, previous);
            }
        }
        assertTrue(message.startsWith("Ornwick: ") && message.contains(expected), message);
        File ownFolder = privateFolder(tmpdir);
        // The temporary folder, then the cache.
        if (triedEachPlace)
            assertTrue(message.contains(ownFolder.getPath()) && message.contains(cacheFolder().getPath())
                    && message.contains("noexec"), message);
        assertEquals(Collections.emptyList(), ownFolder.exists() ? names(ownFolder) : Collections.emptyList());
    }

    static Stream<Arguments> damagedCopies() {
        return Stream.of(
                Arguments.of("other bytes", "rw-------", (Damage) kept -> Files.write(kept, bytes("other bytes"))),
                Arguments.of("cut short", "rw-------", (Damage) kept -> Files.write(kept,
                        Arrays.copyOf(bundledBytes(JarRun.JAR), 4096))),
                Arguments.of("one byte changed", "rw-------", (Damage) kept -> {
                    byte[] changed = bundledBytes(JarRun.JAR);
                    changed[changed.length / 2] ^= 1;
                    Files.write(kept, changed);
                }),
                Arguments.of("its last byte changed", "rw-------", (Damage) kept -> {
                    byte[] changed = bundledBytes(JarRun.JAR);
                    changed[changed.length - 1] ^= (byte) 0x80;
                    Files.write(kept, changed);
                }),
                Arguments.of("writable by others", "rw-rw-rw-", (Damage) kept -> Files.write(kept,
                        bundledBytes(JarRun.JAR))),
                Arguments.of("a link to a good copy", null, (Damage) kept -> Files.createSymbolicLink(kept,
                        new File(System.getProperty("ornwick.test.library")).toPath())),
                Arguments.of("a folder", null, (Damage) kept -> Files.createDirectory(kept)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("damagedCopies")
    void aDamagedKeptCopyIsReplacedNeverLoaded(String name, String permissions, Damage damage) throws Exception {
        File tmpdir = new File(folder, "tmp");
        File ownFolder = madePrivateFolder(tmpdir);
        Path kept = new File(ownFolder, KEPT).toPath();
        damage.apply(kept);
        if (permissions != null)
            Files.setPosixFilePermissions(kept, PosixFilePermissions.fromString(permissions));
        loadIn(tmpdir);
        // A folder in the way can't be replaced: the next place serves.
        if (name.equals("a folder")) {
            assertTrue(Files.isDirectory(kept, LinkOption.NOFOLLOW_LINKS));
            return;
        }
        assertTrue(Files.isRegularFile(kept, LinkOption.NOFOLLOW_LINKS));
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(kept)));
        assertArrayEquals(bundledBytes(JarRun.JAR), Files.readAllBytes(kept));
    }

    @Test
    void onlyStaleTransientFilesOfThisUsersAreSweptFromThePrivateFolderByAStartThatWritesACopy() throws Exception {
        File tmpdir = new File(folder, "tmp");
        File ownFolder = madePrivateFolder(tmpdir);
        FileTime dayAgo = FileTime.fromMillis(System.currentTimeMillis() - TimeUnit.DAYS.toMillis(1));
        // A warm start finds its copy and lists nothing: only a JVM killed
        // while writing a copy leaves a transient here, and the next start
        // that writes one sweeps it.
        loadIn(tmpdir);
        Path left = Files.createFile(new File(ownFolder, "tmp-0-libOrnwickJava.so").toPath());
        Files.setLastModifiedTime(left, dayAgo);
        loadIn(tmpdir);
        assertTrue(Files.exists(left));
        Files.delete(new File(ownFolder, KEPT).toPath());
        Path stale = Files.createFile(new File(ownFolder, "tmp-1-libOrnwickJava.so").toPath());
        Path fresh = Files.createFile(new File(ownFolder, "tmp-2-libOrnwickJava.so").toPath());
        Path link = Files.createSymbolicLink(new File(ownFolder, "tmp-3-libOrnwickJava.so").toPath(), stale);
        Path subfolder = Files.createDirectory(new File(ownFolder, "tmp-4-libOrnwickJava.so").toPath());
        Path otherVersion = Files.createFile(new File(ownFolder, JarRun.sha256(bytes("v0")) + "-libOrnwickJava.so").toPath());
        // Loose copies of an older loader, outside the private folder.
        Path loose = Files.createFile(new File(tmpdir, "ornwick-1-libOrnwickJava.so").toPath());
        for (Path old : new Path[] {stale, link, subfolder, otherVersion, loose})
            Files.getFileAttributeView(old, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                    .setTimes(dayAgo, null, null);
        loadIn(tmpdir);
        // Another JVM may be about to load the fresh one.
        assertEquals(new TreeSet<>(Arrays.asList(fresh.getFileName().toString(), link.getFileName().toString(),
                subfolder.getFileName().toString(), otherVersion.getFileName().toString(), KEPT)),
                new TreeSet<>(names(ownFolder)));
        assertTrue(Files.exists(loose));
    }

    // The loader's line on standard error and its errors name paths, whose
    // bytes could otherwise start a line of their own or work a terminal:
    // shown by the sealing layer's rule, the rows of
    // tests/support/notice_escapes.table that a Java string can hold. The
    // JDK gives a name's bytes that aren't valid UTF-8 as U+FFFD before the
    // loader sees it, so those rows are the layer's alone; a string's lone
    // surrogate, which UTF-8 can't carry, is shown by the bytes that the
    // JVM's modified UTF-8 gives it, which the table shows escaped too.
    static Stream<Arguments> printedPaths() throws IOException {
        List<Arguments> rows = new ArrayList<>();
        for (String line : Files.readAllLines(Paths.get(System.getProperty("ornwick.test.escapes")),
                StandardCharsets.UTF_8)) {
            if (line.isEmpty() || line.startsWith("#"))
                continue;
            String[] column = line.split("\t", -1);
            try {
                String path = StandardCharsets.UTF_8.newDecoder().decode(ByteBuffer.wrap(tableBytes(column[0])))
                        .toString();
                rows.add(Arguments.of(column[2], path, column[1]));
            } catch (CharacterCodingException notAJavaString) {
                // The layer's alone.
            }
        }
        assertTrue(rows.size() >= 10, rows.size() + " rows");
        rows.add(Arguments.of("lone surrogates, in a Java string alone", "a\ud800b\udfff\ud83d",
                "a\\xed\\xa0\\x80b\\xed\\xbf\\xbf\\xed\\xa0\\xbd"));
        return rows.stream();
    }

    // The table's bytes: \xNN a byte, \\ a backslash, any other character its UTF-8.
    private static byte[] tableBytes(String written) {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        for (int i = 0; i < written.length(); i++) {
            if (written.startsWith("\\\\", i)) {
                bytes.write('\\');
                i++;
            } else if (written.startsWith("\\x", i)) {
                bytes.write(Integer.parseInt(written.substring(i + 2, i + 4), 16));
                i += 3;
            } else {
                int end = Character.isHighSurrogate(written.charAt(i)) ? i + 2 : i + 1;
                byte[] character = written.substring(i, end).getBytes(StandardCharsets.UTF_8);
                bytes.write(character, 0, character.length);
                i = end - 1;
            }
        }
        return bytes.toByteArray();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("printedPaths")
    void pathsArePrintedWithControlsEscaped(String name, String path, String printed) {
        assertEquals(printed, NativeLoader.printable(path));
    }

    @Test
    void theLineOnStandardErrorIsOneLineWhateverThePath() throws Exception {
        File tmpdir = new File(folder, "tmp\nOrnwick: forged\u001b[8m");
        File ownFolder = madePrivateFolder(tmpdir);
        Files.setPosixFilePermissions(ownFolder.toPath(), PosixFilePermissions.fromString("rwxr-xr-x"));
        JarRun run = JarRun.start(folder, bytes("x"), Arrays.asList("-D" + NativeLoader.TMPDIR_PROPERTY + "=" + tmpdir),
                "protect").finish();
        assertEquals(0, run.exitStatus, run.err);
        String shown = new File(folder, "tmp\\x0aOrnwick: forged\\x1b[8m").getPath();
        assertTrue(run.err.startsWith("Ornwick: not using " + shown + "/" + ownFolder.getName() + ", which ")
                && run.err.contains("; loading from " + shown + "/" + ownFolder.getName() + "-"), run.err);
        for (String line : run.err.split("\n"))
            assertFalse(line.startsWith("Ornwick: forged"), run.err);
    }

    // A JVM killed while starting leaves its folder for one run behind. A
    // start that makes one sweeps those of this user's that runs left; one
    // that finds its private folder in place sweeps nothing.
    @Test
    void foldersLeftByRunsAreSweptByAStartThatMakesOne() throws Exception {
        File tmpdir = new File(folder, "tmp");
        File ownFolder = madePrivateFolder(tmpdir);
        String forOneRun = ownFolder.getName() + "-";
        File elsewhere = madePrivateFolder(new File(folder, "elsewhere"));
        Files.createFile(new File(elsewhere, KEPT).toPath());
        File left = folderForOneRun(tmpdir, forOneRun + "1", "rwx------", KEPT, "tmp-1-libOrnwickJava.so");
        File young = folderForOneRun(tmpdir, forOneRun + "2", "rwx------", KEPT);
        File open = folderForOneRun(tmpdir, forOneRun + "3", "rwxr-xr-x", KEPT);
        File holdingAFolder = folderForOneRun(tmpdir, forOneRun + "4", "rwx------", KEPT, "inner/");
        Path link = Files.createSymbolicLink(new File(tmpdir, forOneRun + "5").toPath(), elsewhere.toPath());
        FileTime dayAgo = FileTime.fromMillis(System.currentTimeMillis() - TimeUnit.DAYS.toMillis(1));
        for (Path old : new Path[] {left.toPath(), open.toPath(), holdingAFolder.toPath(), link})
            Files.getFileAttributeView(old, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                    .setTimes(dayAgo, null, null);
        List<String> before = names(tmpdir);
        loadIn(tmpdir);
        assertEquals(before, names(tmpdir));
        // Now every start makes a folder for its run.
        Files.setPosixFilePermissions(ownFolder.toPath(), PosixFilePermissions.fromString("rwxr-xr-x"));
        loadIn(tmpdir);
        assertEquals(Arrays.asList(ownFolder.getName(), young.getName(), open.getName(), holdingAFolder.getName(),
                link.getFileName().toString()), names(tmpdir));
        assertEquals(Arrays.asList(KEPT), names(young));
        assertEquals(Arrays.asList(KEPT), names(open));
        assertEquals(Arrays.asList("inner"), names(holdingAFolder));
        assertEquals(Arrays.asList(KEPT), names(elsewhere));
    }

    // A folder in tmpdir as a run makes it for itself, of these permissions,
    // holding empty files and (named with a trailing slash) folders.
    private static File folderForOneRun(File tmpdir, String name, String permissions, String... entries)
            throws Exception {
        File made = new File(tmpdir, name);
        assertTrue(made.mkdir());
        for (String entry : entries) {
            if (entry.endsWith("/"))
                Files.createDirectory(new File(made, entry).toPath());
            else
                Files.createFile(new File(made, entry).toPath());
        }
        Files.setPosixFilePermissions(made.toPath(), PosixFilePermissions.fromString(permissions));
        return made;
    }

    // A folder above the temporary one counts as much as the folder itself.
    static Stream<Arguments> unsafeTemporaryFolders() {
        return Stream.of(
                Arguments.of("everyone may write, no sticky bit", "shared", "rwxrwxrwx"),
                Arguments.of("the group may write", "shared", "rwxrwx---"),
                Arguments.of("in a folder everyone may write", "shared/mine", "rwxrwxrwx"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unsafeTemporaryFolders")
    void aTemporaryFolderOthersCanChangeGivesWayToTheCache(String name, String path, String permissions)
            throws Exception {
        File tmpdir = new File(folder, path);
        assertTrue(tmpdir.mkdirs());
        Files.setPosixFilePermissions(new File(folder, "shared").toPath(), PosixFilePermissions.fromString(permissions));
        File cached = new File(cacheFolder(), KEPT);
        assertTrue(!cached.exists() || cached.delete());
        loadIn(tmpdir);
        assertTrue(cached.isFile(), cached.getPath());
        assertEquals(Collections.emptyList(), names(tmpdir));
    }

    @Test
    void jvmsOneAfterAnotherReuseTheOneKeptCopy() throws Exception {
        File tmpdir = new File(folder, "tmp");
        assertTrue(tmpdir.mkdir());
        Object firstCopy = null;
        for (int i = 0; i < 3; i++) {
            JarRun run = JarRun.start(folder, bytes("start " + i),
                    Arrays.asList("-D" + NativeLoader.TMPDIR_PROPERTY + "=" + tmpdir), "protect").finish();
            assertEquals(0, run.exitStatus, run.err);
            Path kept = new File(privateFolder(tmpdir), KEPT).toPath();
            Object copy = Files.getAttribute(kept, "fileKey");
            assertEquals(firstCopy == null ? copy : firstCopy, copy, "start " + i + " wrote it again");
            firstCopy = copy;
            assertEquals(Arrays.asList(KEPT), names(privateFolder(tmpdir)));
        }
    }

    @Test
    void twoJvmsStartingAtOnceShareAnEmptyTemporaryFolder() throws Exception {
        File tmpdir = new File(folder, "tmp");
        assertTrue(tmpdir.mkdir());
        List<String> options = Arrays.asList("-D" + NativeLoader.TMPDIR_PROPERTY + "=" + tmpdir);
        JarRun.Started first = JarRun.start(folder, bytes("first JVM"), options, "protect");
        JarRun.Started second = JarRun.start(folder, bytes("second JVM"), options, "protect");
        JarRun[] runs = {first.finish(), second.finish()};
        String[] texts = {"first JVM", "second JVM"};
        for (int i = 0; i < 2; i++) {
            assertEquals(0, runs[i].exitStatus, runs[i].err);
            String protectedText = new String(runs[i].out, StandardCharsets.US_ASCII).trim();
            assertEquals(texts[i], OrnwickJava.CryptUnprotectData(protectedText));
        }
        assertEquals(Arrays.asList(privateFolder(tmpdir).getName()), names(tmpdir));
        assertEquals(Arrays.asList(KEPT), names(privateFolder(tmpdir)));
    }

    interface Damage {
        void apply(Path kept) throws Exception;
    }

    /** The folder of this user's own that the loader keeps in tmpdir. */
    static File privateFolder(File tmpdir) throws Exception {
        return new File(tmpdir, "ornwick-" + Files.getAttribute(new File("/proc/self").toPath(), "unix:uid"));
    }

    // The private folder in tmpdir, made before the loader runs, as it makes it.
    private static File madePrivateFolder(File tmpdir) throws Exception {
        File ownFolder = privateFolder(tmpdir);
        assertTrue(ownFolder.mkdirs());
        Files.setPosixFilePermissions(ownFolder.toPath(), PosixFilePermissions.fromString("rwx------"));
        return ownFolder;
    }

    // This user's private folder in the cache folder that ctest names.
    private static File cacheFolder() throws Exception {
        return privateFolder(new File(System.getenv("XDG_CACHE_HOME")).getCanonicalFile());
    }

    // Loads the bundled native in a class loader of its own, with tmpdir as the temporary folder.
    private static void loadIn(File tmpdir) throws Exception {
        String previous = System.setProperty(NativeLoader.TMPDIR_PROPERTY, tmpdir.getPath());
        try (URLClassLoader loader = isolated(JarRun.JAR)) {
            assertEquals("x", call(loader, "CryptUnprotectData", call(loader, "CryptProtectData", "x")));
        } finally {
            restore(NativeLoader.TMPDIR_PROPERTY, previous);
        }
    }

    // Over the jar alone, beneath the bootstrap class loader: nothing is
    // shared with the class loader that loaded this test.
    static URLClassLoader isolated(File jar) throws Exception {
        return new URLClassLoader(new URL[] {jar.toURI().toURL()}, null);
    }

    private static String call(ClassLoader loader, String method, String argument) throws Exception {
        Class<?> ornwick = Class.forName(OrnwickJava.class.getName(), true, loader);
        return (String) ornwick.getMethod(method, String.class).invoke(null, argument);
    }

    private static String loadFailure(ClassLoader loader) {
        return assertThrows(UnsatisfiedLinkError.class, () -> Class.forName(OrnwickJava.class.getName(), true, loader))
                .getMessage();
    }

    static void restore(String property, String previous) {
        if (previous == null)
            System.clearProperty(property);
        else
            System.setProperty(property, previous);
    }

    /** What folder holds, sorted. */
    static List<String> names(File folder) {
        String[] names = folder.list();
        Arrays.sort(names);
        return Arrays.asList(names);
    }

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    static byte[] bundledBytes(File jar) throws Exception {
        try (JarFile file = new JarFile(jar); InputStream in = file.getInputStream(file.getEntry(OWN_NATIVE))) {
            return JarRun.readAll(in);
        }
    }

    // The digest the jar records for the native of this platform.
    static String digest(File jar) {
        try (JarFile file = new JarFile(jar); InputStream in = file.getInputStream(file.getEntry(OWN_NATIVE + ".sha256"))) {
            return new String(JarRun.readAll(in), StandardCharsets.US_ASCII).trim();
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    // The jar with this platform's native replaced, and the digest beside it (none when null).
    private static void copyJarWithNative(File from, File to, byte[] nativeBytes, String digest) throws Exception {
        try (JarFile jar = new JarFile(from); OutputStream file = Files.newOutputStream(to.toPath());
                JarOutputStream copy = new JarOutputStream(file)) {
            for (Enumeration<JarEntry> entries = jar.entries(); entries.hasMoreElements();) {
                JarEntry entry = entries.nextElement();
                if (entry.getName().equals(OWN_NATIVE + ".sha256") && digest == null)
                    continue;
                copy.putNextEntry(new JarEntry(entry.getName()));
                if (entry.getName().equals(OWN_NATIVE)) {
                    copy.write(nativeBytes);
                } else if (entry.getName().equals(OWN_NATIVE + ".sha256")) {
                    copy.write(bytes(digest + "\n"));
                } else {
                    try (InputStream in = jar.getInputStream(entry)) {
                        copy.write(JarRun.readAll(in));
                    }
                }
                copy.closeEntry();
            }
        }
    }
}
