package com.quelbrin.ornwick;

import java.io.Closeable;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

/**
 * Loads the native library behind {@link OrnwickJava}, in the order that the
 * package description gives a caller and docs/loader.md gives in full.
 *
 * <p>A bundled native is loaded from a copy in a private folder of this
 * user's, in the first place that will do by the rules of the platform's
 * file system ({@link PosixFolders}, {@link WindowsFolders}). The copy is
 * named by the SHA-256 digest the jar records for it and checked against
 * the jar's own bytes, read once ({@link BundledResources}), before every
 * load ({@link NativeCopy}).
 */
final class NativeLoader {
    static final String LIBRARY_PATH_PROPERTY = "ornwick.library.path";
    static final String TMPDIR_PROPERTY = "ornwick.tmpdir";

    static final String LIBRARY_NAME = "OrnwickJava";
    static final int DIGEST_LENGTH = 64;
    private static final String DIGEST_SUFFIX = ".sha256";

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
        // The native and its digest, from one opening of the jar; the
        // native's bytes come while its folder is found.
        BundledResources carried = resource == null ? null : readFromJar(resource, resource + DIGEST_SUFFIX);
        if (carried != null && carried.hasNative()) {
            loadBundled(carried, resource, recordedDigest(resource + DIGEST_SUFFIX, carried.digest()));
            return;
        }
        try {
            System.loadLibrary(LIBRARY_NAME);
        } catch (UnsatisfiedLinkError e) {
            String missing = resource == null
                    ? "has no native library for os.name \"" + osName + "\", os.arch \"" + osArch
                            + "\" (it bundles " + bundledPlatforms() + ")"
                    : "lacks its native " + resource;
            throw failure("this jar " + missing + ", and System.loadLibrary(\"" + LIBRARY_NAME + "\") failed: "
                    + e.getMessage() + anotherClassLoaderAdvice(e), e);
        }
    }

    /** The jar's resource holding the native for this OS and architecture; null when there is none. */
    static String bundledResource(String osName, String osArch) {
        String arch = osArch.toLowerCase(Locale.ROOT);
        for (String[] row : Platforms.BUNDLED) {
            if (osName.startsWith(row[0]) && Arrays.asList(row[1].split(",")).contains(arch))
                return "/natives/" + row[2] + "/" + row[3];
        }
        return null;
    }

    // "Linux x86_64, ... and Windows x86_64".
    private static String bundledPlatforms() {
        StringBuilder names = new StringBuilder();
        for (int i = 0; i < Platforms.BUNDLED.length; i++) {
            String[] row = Platforms.BUNDLED[i];
            names.append(i == 0 ? "" : i == Platforms.BUNDLED.length - 1 ? " and " : ", ")
                    .append(row[0]).append(' ').append(row[1].split(",")[0]);
        }
        return names.toString();
    }

    private static void loadOverride(File library) {
        String tried = "the library named by -D" + LIBRARY_PATH_PROPERTY + ", " + library;
        if (!library.isFile())
            throw failure(tried + ", does not exist or is not a file", null);
        String unloadable;
        try {
            unloadable = LoadablePath.refusal(library.getParentFile(), false);
        } catch (IOException e) {
            unloadable = null;
        }
        if (unloadable != null)
            throw failure(tried + ", is in a folder that " + unloadable.substring(unloadable.indexOf(" can't ") + 1), null);
        try {
            System.load(library.getPath());
        } catch (UnsatisfiedLinkError e) {
            throw failure(tried + ", could not be loaded: " + e.getMessage() + anotherClassLoaderAdvice(e), e);
        }
    }

    // Tried in each place until one loads, so that a folder mounted noexec
    // or unsafe gives way to the next.
    private static void loadBundled(BundledResources carried, String resource, String digest) {
        String fileName = resource.substring(resource.lastIndexOf('/') + 1);
        List<String> problems = new ArrayList<>();
        Path place;
        for (int i = 0; (place = place(i, problems)) != null; i++) {
            try (PrivateFolder folder = openPrivateFolder(place, problems)) {
                if (folder == null)
                    continue;
                byte[] bundled = nativeBytes(carried, resource);
                String[] pieces = carried.nativePieces();
                if (loadFrom(folder, bundled, pieces, digest, fileName, problems)
                        || loadBeside(folder, bundled, pieces, digest, fileName, problems))
                    return;
            }
        }
        throw failure("could not load the bundled native " + fileName + ": " + String.join("; ", problems) + ". "
                + advice(), null);
    }

    // The index-th place to look for a private folder, best first; null
    // after the last. Asked for one at a time, so that a place is found only
    // when those before it failed; one that can't be is passed over, its
    // reason in problems.
    private static Path place(int index, List<String> problems) {
        return posix() ? PosixFolders.place(index) : WindowsFolders.place(index, problems);
    }

    // This user's private folder in place, or one made for this run; null,
    // with the reason in problems, when none.
    private static PrivateFolder openPrivateFolder(Path place, List<String> problems) {
        try {
            String unloadable = LoadablePath.refusal(place.toFile(), !posix());
            if (unloadable != null) {
                problems.add(unloadable);
                return null;
            }
            return posix() ? PosixFolders.open(place, problems) : WindowsFolders.open(place, problems);
        } catch (IOException e) {
            problems.add("no private folder could be made in " + place + " (" + e + ")");
            return null;
        }
    }

    // What to set when no place would do.
    private static String advice() {
        return posix() ? PosixFolders.advice() : WindowsFolders.advice();
    }

    // Which rules apply is told by the file system itself, not by os.name:
    // one without the unix attribute view has Windows' rules.
    private static boolean posix() {
        return FileSystems.getDefault().supportedFileAttributeViews().contains("unix");
    }

    // The kept copy, put in place when it is missing or doesn't match, and
    // held as it was checked until it is loaded by its path.
    private static boolean loadFrom(PrivateFolder folder, byte[] bundled, String[] pieces, String digest,
            String fileName, List<String> problems) {
        String kept = NativeCopy.keptName(digest, fileName);
        Closeable pinned = null;
        // Swept on every start only where loaded copies stay behind, so that
        // a warm start elsewhere never lists the folder.
        boolean swept = folder.keepsLoadedCopies();
        try {
            if (swept)
                NativeCopy.sweep(folder);
            pinned = pinned(folder, kept);
            if (pinned == null || !NativeCopy.holds(folder, kept, pieces)) {
                PrivateFolder.closeQuietly(pinned);
                pinned = null;
                if (!swept)
                    NativeCopy.sweep(folder);
                IOException installing = null;
                try {
                    NativeCopy.install(folder, bundled, pieces, digest, fileName);
                } catch (IOException e) {
                    // Windows refuses to replace a DLL another JVM has
                    // loaded, which then is the one wanted.
                    installing = e;
                }
                pinned = pinned(folder, kept);
                if (pinned == null || !NativeCopy.holds(folder, kept, pieces)) {
                    problems.add("could not put a copy in " + folder.path()
                            + (installing != null ? " (" + installing + ")" : ": it did not match once written"));
                    return false;
                }
            }
            System.load(folder.file(kept).toString());
            return true;
        } catch (IOException e) {
            problems.add("could not put a copy in " + folder.path() + " (" + e + ")");
            return false;
        } catch (UnsatisfiedLinkError e) {
            if (!loadedByAnotherClassLoader(e)) {
                PrivateFolder.closeQuietly(pinned);
                pinned = null;
                folder.deleteIfAble(kept);
                problems.add(folder.file(kept) + " could not be loaded (" + e.getMessage() + ")");
                return false;
            }
        } finally {
            PrivateFolder.closeQuietly(pinned);
        }
        return loadOwnCopy(folder, bundled, pieces, digest, fileName, problems);
    }

    // Where another user's file holds the kept copy's name, a folder made
    // for this run beside it.
    private static boolean loadBeside(PrivateFolder folder, byte[] bundled, String[] pieces, String digest,
            String fileName, List<String> problems) {
        try (PrivateFolder beside = folder.besideForThisRun(NativeCopy.keptName(digest, fileName))) {
            return beside != null && loadFrom(beside, bundled, pieces, digest, fileName, problems);
        } catch (IOException e) {
            problems.add("could not make a folder for this run beside " + folder.path() + " (" + e + ")");
            return false;
        }
    }

    // Null when name can't be held (missing, or someone is writing it).
    private static Closeable pinned(PrivateFolder folder, String name) {
        try {
            return folder.pin(name);
        } catch (IOException e) {
            return null;
        }
    }

    // The JVM lets one class loader alone load a given file, so every class
    // loader after the first gets a copy of its own, which goes once loaded.
    private static boolean loadOwnCopy(PrivateFolder folder, byte[] bundled, String[] pieces, String digest,
            String fileName, List<String> problems) {
        String own;
        try {
            own = NativeCopy.writeTransient(folder, bundled, digest, fileName);
        } catch (IOException e) {
            problems.add("could not put a copy for another class loader in " + folder.path() + " (" + e + ")");
            return false;
        }
        try {
            Closeable pinned = folder.pin(own);
            try {
                if (!NativeCopy.holds(folder, own, pieces)) {
                    problems.add("the copy for another class loader, " + folder.file(own)
                            + ", did not match once written");
                    return false;
                }
                System.load(folder.file(own).toString());
                return true;
            } finally {
                PrivateFolder.closeQuietly(pinned);
            }
        } catch (IOException | UnsatisfiedLinkError e) {
            problems.add(folder.file(own) + " could not be loaded (" + e.getMessage() + ")");
            return false;
        } finally {
            // Linux keeps the library without its file; Windows keeps the
            // file, for a later start's sweep.
            folder.deleteIfAble(own);
        }
    }

    // The SHA-256 digest the build recorded beside the native in the jar, the
    // bytes of digestResource: their first DIGEST_LENGTH characters.
    private static String recordedDigest(String digestResource, byte[] bytes) {
        if (bytes != null) {
            String digest = new String(bytes, 0, Math.min(bytes.length, DIGEST_LENGTH), StandardCharsets.US_ASCII);
            if (isDigest(digest))
                return digest;
        }
        throw failure("this jar lacks the SHA-256 digest of its native in " + digestResource
                + ", so the native can't be checked; the jar is damaged", null);
    }

    // The jar's native and its digest, the native's bytes still coming.
    private static BundledResources readFromJar(String resource, String digestResource) {
        try {
            return BundledResources.read(resource, digestResource);
        } catch (IOException e) {
            throw failure("could not read " + resource + " and " + digestResource + " from this jar (" + e + ")", e);
        }
    }

    // The native's bytes, once read.
    private static byte[] nativeBytes(BundledResources carried, String resource) {
        try {
            return carried.nativeBytes();
        } catch (IOException e) {
            throw failure("could not read " + resource + " from this jar (" + e + ")", e);
        }
    }

    // DIGEST_LENGTH lowercase hex digits.
    private static boolean isDigest(String text) {
        if (text.length() != DIGEST_LENGTH)
            return false;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if ((c < '0' || c > '9') && (c < 'a' || c > 'f'))
                return false;
        }
        return true;
    }

    private static boolean loadedByAnotherClassLoader(UnsatisfiedLinkError e) {
        String message = e.getMessage();
        return message != null && message.contains("another classloader");
    }

    private static String anotherClassLoaderAdvice(UnsatisfiedLinkError e) {
        if (!loadedByAnotherClassLoader(e))
            return "";
        return "; a library file can belong to one class loader only: load OrnwickJava from a class loader"
                + " the others share, or leave -D" + LIBRARY_PATH_PROPERTY
                + " unset so that each class loader loads its own copy of the bundled native";
    }

    /** Prints line, which names paths, as the loader's one line on standard error. */
    static void notice(String line) {
        System.err.println("Ornwick: " + printable(line));
    }

    /**
     * text, which may hold paths, as it can be printed without a name's own
     * bytes making a line of their own or working a terminal: each character
     * below U+0020, U+007F and each lone surrogate (which UTF-8 can't carry)
     * as {@code \xNN}, two lowercase hex digits a byte, the surrogate by the
     * three bytes that stand for it in the JVM's modified UTF-8 (invalid
     * UTF-8 wherever else it is read). Bytes of a file's name that aren't
     * valid in the file system's encoding the JDK has already given as
     * U+FFFD, which is printed as it is.
     */
    static String printable(String text) {
        StringBuilder shown = null;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            int pair = Character.isHighSurrogate(c) && i + 1 < text.length()
                    && Character.isLowSurrogate(text.charAt(i + 1)) ? 1 : 0;
            boolean lone = pair == 0 && Character.isSurrogate(c);
            if (c >= 0x20 && c != 0x7f && !lone) {
                if (shown != null)
                    shown.append(text, i, i + 1 + pair);
                i += pair;
                continue;
            }
            if (shown == null)
                shown = new StringBuilder(text.length() + 16).append(text, 0, i);
            if (lone)
                hexByte(hexByte(hexByte(shown, 0xe0 | c >> 12), 0x80 | (c >> 6 & 0x3f)), 0x80 | (c & 0x3f));
            else
                hexByte(shown, c);
        }
        return shown == null ? text : shown.toString();
    }

    private static StringBuilder hexByte(StringBuilder to, int b) {
        return to.append("\\x").append(Character.forDigit(b >> 4, 16)).append(Character.forDigit(b & 0xf, 16));
    }

    static UnsatisfiedLinkError failure(String message, Throwable cause) {
        UnsatisfiedLinkError error = new UnsatisfiedLinkError("Ornwick: " + printable(message));
        if (cause != null)
            error.initCause(cause);
        return error;
    }
}
