package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.Enumeration;
import java.util.List;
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
    private static final String LINUX_NATIVE = "natives/linux-x86_64/libOrnwickJava.so";

    @TempDir
    File folder;

    @Test
    void bundledNativeLoadsFromATemporaryCopyThatIsGone() throws Exception {
        assertNull(System.getProperty(NativeLoader.LIBRARY_PATH_PROPERTY));
        assertEquals("round trip", OrnwickJava.CryptUnprotectData(OrnwickJava.CryptProtectData("round trip")));
        // Other cases here load their own copies, and one the build's file.
        String tmpdir = new File(System.getProperty("java.io.tmpdir")).getCanonicalPath() + File.separator;
        int inTmpdir = 0;
        for (String line : Files.readAllLines(new File("/proc/self/maps").toPath(), StandardCharsets.UTF_8)) {
            if (!line.contains("libOrnwickJava.so") || line.endsWith(System.getProperty("ornwick.test.library")))
                continue;
            String path = line.substring(line.indexOf('/'));
            String name = path.substring(path.lastIndexOf('/') + 1);
            assertTrue(name.startsWith("ornwick-") && name.endsWith("-libOrnwickJava.so (deleted)"), path);
            if (path.startsWith(tmpdir))
                inTmpdir++;
        }
        assertTrue(inTmpdir > 0, "a copy under " + tmpdir + " is mapped");
    }

    @Test
    void eachClassLoaderLoadsItsOwnCopy() throws Exception {
        try (URLClassLoader first = isolated(JarRun.JAR); URLClassLoader second = isolated(JarRun.JAR)) {
            String protectedText = call(first, "CryptProtectData", "shared key");
            assertEquals("shared key", call(second, "CryptUnprotectData", protectedText));
            assertEquals("shared key", call(first, "CryptUnprotectData", protectedText));
        }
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
                Arguments.of("ARM", "os.arch", "aarch64", "no native library for os.name \"Linux\", os.arch \"aarch64\""),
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

    static Stream<Arguments> platforms() {
        return Stream.of(
                Arguments.of("Linux", "amd64", "/natives/linux-x86_64/libOrnwickJava.so"),
                Arguments.of("Windows 10", "x86", "/natives/windows-x86/OrnwickJava.dll"),
                Arguments.of("Windows Server 2022", "amd64", "/natives/windows-x86_64/OrnwickJava.dll"),
                Arguments.of("Linux", "i386", null),
                Arguments.of("Windows 11", "aarch64", null),
                Arguments.of("Mac OS X", "x86_64", null));
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("platforms")
    void eachPlatformGetsTheNativeOfItsWidth(String osName, String osArch, String resource) {
        assertEquals(resource, NativeLoader.bundledResource(osName, osArch));
    }

    @Test
    void aNativeThatWontLoadFailsClearlyAndLeavesNoCopy() throws Exception {
        File broken = new File(folder, "broken.jar");
        copyJarWithNative(JarRun.JAR, broken, "not a shared object".getBytes(StandardCharsets.US_ASCII));
        File tmpdir = new File(folder, "tmp");
        assertTrue(tmpdir.mkdir());
        try (URLClassLoader loader = isolated(broken)) {
            String previous = System.setProperty(NativeLoader.TMPDIR_PROPERTY, tmpdir.getPath());
            String message;
            try {
                message = loadFailure(loader);
            } finally {
                restore(NativeLoader.TMPDIR_PROPERTY, previous);
            }
            assertTrue(message.contains("could not load the bundled native") && message.contains("noexec"), message);
        }
        assertEquals(0, tmpdir.list().length, Arrays.toString(tmpdir.list()));
    }

    @Test
    void theCopyIsTheBundledNativeForItsOwnerAlone() throws Exception {
        URL bundled = OrnwickJava.class.getResource("/" + LINUX_NATIVE);
        File copy = NativeLoader.copyToPrivateFile(bundled, folder, "libOrnwickJava.so");
        assertTrue(copy.getName().startsWith("ornwick-") && copy.getName().endsWith("-libOrnwickJava.so"), copy.getName());
        assertEquals(PosixFilePermissions.fromString("rw-------"), Files.getPosixFilePermissions(copy.toPath()));
        try (InputStream in = bundled.openStream()) {
            assertArrayEquals(JarRun.readAll(in), Files.readAllBytes(copy.toPath()));
        }
    }

    @Test
    void staleCopiesAreRemovedAndFreshOnesLeft() throws Exception {
        File stale = new File(folder, "ornwick-1-libOrnwickJava.so");
        File fresh = new File(folder, "ornwick-2-libOrnwickJava.so");
        File unrelated = new File(folder, "other-libOrnwickJava.so");
        for (File file : new File[] {stale, fresh, unrelated})
            assertTrue(file.createNewFile());
        long dayAgo = System.currentTimeMillis() - TimeUnit.DAYS.toMillis(1);
        assertTrue(stale.setLastModified(dayAgo) && unrelated.setLastModified(dayAgo));
        try (URLClassLoader loader = isolated(JarRun.JAR)) {
            String previous = System.setProperty(NativeLoader.TMPDIR_PROPERTY, folder.getPath());
            try {
                Class.forName(OrnwickJava.class.getName(), true, loader);
            } finally {
                restore(NativeLoader.TMPDIR_PROPERTY, previous);
            }
        }
        // Another JVM may be about to load the fresh one.
        List<String> left = Arrays.asList(folder.list());
        assertEquals(2, left.size(), left.toString());
        assertTrue(left.contains(fresh.getName()) && left.contains(unrelated.getName()), left.toString());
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
        assertEquals(0, tmpdir.list().length, Arrays.toString(tmpdir.list()));
    }

    // Over the jar alone, beneath the bootstrap class loader: nothing is
    // shared with the class loader that loaded this test.
    private static URLClassLoader isolated(File jar) throws Exception {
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

    private static void restore(String property, String previous) {
        if (previous == null)
            System.clearProperty(property);
        else
            System.setProperty(property, previous);
    }

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.UTF_8);
    }

    private static void copyJarWithNative(File from, File to, byte[] nativeBytes) throws Exception {
        try (JarFile jar = new JarFile(from); OutputStream file = Files.newOutputStream(to.toPath());
                JarOutputStream copy = new JarOutputStream(file)) {
            for (Enumeration<JarEntry> entries = jar.entries(); entries.hasMoreElements();) {
                JarEntry entry = entries.nextElement();
                copy.putNextEntry(new JarEntry(entry.getName()));
                if (entry.getName().equals(LINUX_NATIVE)) {
                    copy.write(nativeBytes);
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
