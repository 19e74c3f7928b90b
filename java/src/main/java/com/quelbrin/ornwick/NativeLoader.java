package com.quelbrin.ornwick;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URL;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Locale;
import java.util.concurrent.TimeUnit;

/**
 * Loads the native library behind {@link OrnwickJava}, from the first of:
 * the file named by the system property {@code ornwick.library.path}; the
 * copy this jar bundles for the running OS and architecture; and
 * {@code System.loadLibrary("OrnwickJava")}.
 *
 * <p>A bundled native is copied to a private file of its own under
 * {@code ornwick.tmpdir} (default {@code java.io.tmpdir}) and loaded from
 * there, so every class loader gets a copy of its own: the JVM lets only one
 * class loader load a given file.
 */
final class NativeLoader {
    static final String LIBRARY_PATH_PROPERTY = "ornwick.library.path";
    static final String TMPDIR_PROPERTY = "ornwick.tmpdir";

    private static final String LIBRARY_NAME = "OrnwickJava";
    private static final String COPY_PREFIX = "ornwick-";
    // Older than this, a copy left behind is no longer between being written
    // and being loaded by a JVM that is starting.
    private static final long STALE_AFTER_MILLIS = TimeUnit.MINUTES.toMillis(10);

    private NativeLoader() {
    }

    static void load() {
        String override = System.getProperty(LIBRARY_PATH_PROPERTY);
        if (override != null && !override.isEmpty()) {
            loadOverride(new File(override).getAbsoluteFile());
            return;
        }
        String osName = System.getProperty("os.name", "");
        String osArch = System.getProperty("os.arch", "");
        String resource = bundledResource(osName, osArch);
        URL bundled = resource == null ? null : NativeLoader.class.getResource(resource);
        if (bundled != null) {
            loadBundled(bundled, resource.substring(resource.lastIndexOf('/') + 1));
            return;
        }
        try {
            System.loadLibrary(LIBRARY_NAME);
        } catch (UnsatisfiedLinkError e) {
            String missing = resource == null
                    ? "has no native library for os.name \"" + osName + "\", os.arch \"" + osArch
                            + "\" (it bundles Linux x86_64, Windows x86 and Windows x86_64)"
                    : "lacks its native " + resource;
            throw failure("this jar " + missing + ", and System.loadLibrary(\"" + LIBRARY_NAME + "\") failed: "
                    + e.getMessage() + anotherClassLoaderAdvice(e), e);
        }
    }

    /** The jar's resource holding the native for this OS and architecture; null when there is none. */
    static String bundledResource(String osName, String osArch) {
        String arch = osArch.toLowerCase(Locale.ROOT);
        boolean x86_64 = arch.equals("amd64") || arch.equals("x86_64");
        boolean x86 = arch.equals("x86") || arch.matches("i[3-6]86");
        if (osName.startsWith("Linux") && x86_64)
            return "/natives/linux-x86_64/libOrnwickJava.so";
        if (osName.startsWith("Windows") && x86_64)
            return "/natives/windows-x86_64/OrnwickJava.dll";
        if (osName.startsWith("Windows") && x86)
            return "/natives/windows-x86/OrnwickJava.dll";
        return null;
    }

    private static void loadOverride(File library) {
        String tried = "the library named by -D" + LIBRARY_PATH_PROPERTY + ", " + library;
        if (!library.isFile())
            throw failure(tried + ", does not exist or is not a file", null);
        try {
            System.load(library.getPath());
        } catch (UnsatisfiedLinkError e) {
            throw failure(tried + ", could not be loaded: " + e.getMessage() + anotherClassLoaderAdvice(e), e);
        }
    }

    private static void loadBundled(URL bundled, String fileName) {
        File folder = temporaryFolder();
        deleteStaleCopies(folder, fileName);
        File copy;
        try {
            copy = copyToPrivateFile(bundled, folder, fileName);
        } catch (IOException e) {
            throw failure("could not copy the bundled native " + fileName + " into the temporary folder " + folder
                    + " (" + e + "); make it writable, or point -D" + TMPDIR_PROPERTY
                    + " at a folder this user can write", e);
        }
        try {
            System.load(copy.getPath());
        } catch (UnsatisfiedLinkError e) {
            copy.delete();
            throw failure("could not load the bundled native from its copy " + copy + ": " + e.getMessage()
                    + "; if " + folder + " is mounted noexec, point -D" + TMPDIR_PROPERTY
                    + " at a folder that allows programs, or -D" + LIBRARY_PATH_PROPERTY + " at an installed copy", e);
        }
        // The loaded library stays mapped without its file. Windows keeps a
        // loaded DLL's file and refuses; a later start removes that copy.
        copy.delete();
    }

    private static File temporaryFolder() {
        String property = System.getProperty(TMPDIR_PROPERTY);
        boolean chosen = property != null && !property.isEmpty();
        File folder = new File(chosen ? property : System.getProperty("java.io.tmpdir", ".")).getAbsoluteFile();
        if (!folder.isDirectory())
            throw failure("the temporary folder " + folder + (chosen ? " (-D" + TMPDIR_PROPERTY + ")" : " (java.io.tmpdir)")
                    + " does not exist or is not a folder, so the bundled native can't be copied there", null);
        return folder;
    }

    // Readable and writable by this user alone where the file system has
    // POSIX permissions; elsewhere as private as the folder makes it. Written
    // in place: replacing the file would give it the default permissions.
    static File copyToPrivateFile(URL bundled, File folder, String fileName) throws IOException {
        FileAttribute<?>[] privateFile = FileSystems.getDefault().supportedFileAttributeViews().contains("posix")
                ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"))}
                : new FileAttribute<?>[0];
        Path copy = Files.createTempFile(folder.toPath(), COPY_PREFIX, "-" + fileName, privateFile);
        try (InputStream in = bundled.openStream(); OutputStream out = Files.newOutputStream(copy)) {
            byte[] buffer = new byte[64 * 1024];
            for (int n; (n = in.read(buffer)) != -1;)
                out.write(buffer, 0, n);
        } catch (IOException | RuntimeException e) {
            Files.deleteIfExists(copy);
            throw e;
        }
        return copy.toFile();
    }

    // Copies left by JVMs that have ended: on Windows every copy, elsewhere
    // those of a JVM that died before it could delete its own. A DLL still
    // loaded by a running JVM can't be deleted, so it stays.
    private static void deleteStaleCopies(File folder, final String fileName) {
        File[] copies = folder.listFiles((dir, name) -> name.startsWith(COPY_PREFIX) && name.endsWith("-" + fileName));
        if (copies == null)
            return;
        long staleBefore = System.currentTimeMillis() - STALE_AFTER_MILLIS;
        for (File copy : copies) {
            if (copy.lastModified() < staleBefore)
                copy.delete();
        }
    }

    private static String anotherClassLoaderAdvice(UnsatisfiedLinkError e) {
        String message = e.getMessage();
        if (message == null || !message.contains("another classloader"))
            return "";
        return "; a library file can belong to one class loader only: load OrnwickJava from a class loader"
                + " the others share, or leave -D" + LIBRARY_PATH_PROPERTY
                + " unset so that each class loader loads its own copy of the bundled native";
    }

    private static UnsatisfiedLinkError failure(String message, Throwable cause) {
        UnsatisfiedLinkError error = new UnsatisfiedLinkError("Ornwick: " + message);
        if (cause != null)
            error.initCause(cause);
        return error;
    }
}
