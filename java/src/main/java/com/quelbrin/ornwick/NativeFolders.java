package com.quelbrin.ornwick;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;

/**
 * Where a bundled native is copied to and loaded from: a folder of this
 * user's own that no other user can change.
 *
 * <p>On Linux that is {@code ornwick-<uid>} in {@code ornwick.tmpdir}
 * (default {@code java.io.tmpdir}), or in the user's cache folder
 * ({@code $XDG_CACHE_HOME}, else {@code ~/.cache}) when another user could
 * rename or replace entries in the first or in a folder above it. A folder
 * under that name that isn't this user's private one is never used: a fresh
 * one beside it serves this run instead. On Windows it is
 * {@code %LOCALAPPDATA%\Ornwick\natives}, private by the user's profile.
 */
final class NativeFolders {
    private static final FileAttribute<?> OWNER_ONLY_FOLDER =
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));
    private static final int FILE_TYPE = 0170000;
    private static final int FOLDER = 0040000;
    private static final int STICKY = 01000;
    private static final int GROUP_OR_OTHERS_WRITE = 0022;
    private static final int GROUP_OR_OTHERS_ANY = 0077;

    private NativeFolders() {
    }

    /** Where to look for a private folder, best first. */
    static List<Path> places() {
        if (!posix())
            return Collections.singletonList(windowsProfileFolder().resolve("Ornwick"));
        String property = System.getProperty(NativeLoader.TMPDIR_PROPERTY);
        boolean chosen = property != null && !property.isEmpty();
        File tmpdir = new File(chosen ? property : System.getProperty("java.io.tmpdir", ".")).getAbsoluteFile();
        if (!tmpdir.isDirectory())
            throw NativeLoader.failure("the temporary folder " + tmpdir
                    + (chosen ? " (-D" + NativeLoader.TMPDIR_PROPERTY + ")" : " (java.io.tmpdir)")
                    + " does not exist or is not a folder, so the bundled native can't be copied there", null);
        return Arrays.asList(tmpdir.toPath(), cacheFolder());
    }

    /** This user's private folder in place, or one made for this run; null, with the reason in problems, when none. */
    static PrivateFolder open(Path place, List<String> problems) {
        try {
            return posix() ? openPosix(place, problems) : openWindows(place);
        } catch (IOException e) {
            problems.add("no private folder could be made in " + place + " (" + e + ")");
            return null;
        }
    }

    private static boolean posix() {
        return FileSystems.getDefault().supportedFileAttributeViews().contains("unix");
    }

    private static PrivateFolder openPosix(Path place, List<String> problems) throws IOException {
        int uid = processUid();
        if (!Files.isDirectory(place))
            Files.createDirectory(place, OWNER_ONLY_FOLDER);
        Path real = place.toRealPath();
        String unsafe = unsafeForFolders(real, uid);
        if (unsafe != null) {
            problems.add(unsafe);
            return null;
        }
        String name = "ornwick-" + uid;
        try {
            Files.createDirectory(real.resolve(name), OWNER_ONLY_FOLDER);
        } catch (FileAlreadyExistsException e) {
            // Ours from an earlier start, or planted: opening it tells.
        }
        SecureDirectoryStream<Path> parent = openSecure(real);
        SecureDirectoryStream<Path> opened;
        try {
            opened = openPrivate(parent, real, name, uid);
        } catch (IOException notPrivate) {
            return openForThisRun(parent, real, name, uid, notPrivate.getMessage());
        }
        PrivateFolder.closeQuietly(parent);
        return PrivateFolder.posix(real.resolve(name), opened, null);
    }

    // A fresh private folder beside the one that can't be used, which keeps
    // parent open to be removed from it once the native is loaded.
    private static PrivateFolder openForThisRun(SecureDirectoryStream<Path> parent, Path real, String name, int uid,
            String notUsed) throws IOException {
        try {
            Path fresh = Files.createTempDirectory(real, name + "-", OWNER_ONLY_FOLDER);
            System.err.println("Ornwick: not using " + notUsed + "; loading from " + fresh + " for this run instead");
            return PrivateFolder.posix(fresh, openPrivate(parent, real, fresh.getFileName().toString(), uid), parent);
        } catch (IOException | RuntimeException e) {
            PrivateFolder.closeQuietly(parent);
            throw e;
        }
    }

    // Opens the folder name in parent, seen through real, if it is this
    // user's alone and not a link; otherwise says why not.
    private static SecureDirectoryStream<Path> openPrivate(SecureDirectoryStream<Path> parent, Path real, String name,
            int uid) throws IOException {
        Path folder = real.resolve(name);
        Map<String, Object> seen = Files.readAttributes(folder, "unix:mode,uid,fileKey", NOFOLLOW_LINKS);
        int mode = (Integer) seen.get("mode");
        int owner = (Integer) seen.get("uid");
        if ((mode & FILE_TYPE) != FOLDER)
            throw new IOException(folder + ", which is not a folder (a link or a file)");
        if (owner != uid)
            throw new IOException(folder + ", which belongs to uid " + owner);
        if ((mode & GROUP_OR_OTHERS_ANY) != 0)
            throw new IOException(folder + ", which others may use (mode " + octal(mode) + ")");
        SecureDirectoryStream<Path> opened = parent.newDirectoryStream(Paths.get(name), NOFOLLOW_LINKS);
        if (!opened.getFileAttributeView(BasicFileAttributeView.class).readAttributes().fileKey()
                .equals(seen.get("fileKey"))) {
            PrivateFolder.closeQuietly(opened);
            throw new IOException(folder + ", which was replaced while it was opened");
        }
        return opened;
    }

    // Null when no one but this user and root can rename or replace folder or
    // any folder above it; else why not.
    private static String unsafeForFolders(Path folder, int uid) throws IOException {
        for (Path at = folder; at != null; at = at.getParent()) {
            Map<String, Object> seen = Files.readAttributes(at, "unix:mode,uid", NOFOLLOW_LINKS);
            int mode = (Integer) seen.get("mode");
            int owner = (Integer) seen.get("uid");
            if ((mode & FILE_TYPE) != FOLDER)
                return at + " is not a folder";
            if (owner != 0 && owner != uid)
                return at + " belongs to another user (uid " + owner + ")";
            if ((mode & GROUP_OR_OTHERS_WRITE) != 0 && (mode & STICKY) == 0)
                return at + " lets others rename and replace what is in it (mode " + octal(mode) + ", no sticky bit)";
        }
        return null;
    }

    private static SecureDirectoryStream<Path> openSecure(Path folder) throws IOException {
        DirectoryStream<Path> stream = Files.newDirectoryStream(folder);
        if (stream instanceof SecureDirectoryStream)
            return (SecureDirectoryStream<Path>) stream;
        stream.close();
        throw new IOException("this JVM can't work relative to an open folder");
    }

    // The effective user, who owns what this process makes.
    private static int processUid() throws IOException {
        String status = new String(Files.readAllBytes(Paths.get("/proc/self/status")), StandardCharsets.ISO_8859_1);
        for (String line : status.split("\n")) {
            // Real, effective, saved and file system user.
            if (line.startsWith("Uid:"))
                return Integer.parseInt(line.substring(4).trim().split("\\s+")[1]);
        }
        throw new IOException("/proc/self/status names no user");
    }

    private static Path cacheFolder() {
        String xdg = System.getenv("XDG_CACHE_HOME");
        if (xdg != null && new File(xdg).isAbsolute())
            return Paths.get(xdg);
        return Paths.get(System.getProperty("user.home"), ".cache");
    }

    private static PrivateFolder openWindows(Path place) throws IOException {
        Path folder = place.resolve("natives");
        Files.createDirectories(folder);
        BasicFileAttributes seen = Files.readAttributes(folder, BasicFileAttributes.class, NOFOLLOW_LINKS);
        if (seen.isDirectory() && !seen.isSymbolicLink() && !seen.isOther())
            return PrivateFolder.windows(folder, false);
        Path fresh = Files.createTempDirectory(place, "natives-");
        System.err.println("Ornwick: not using " + folder + ", which is a link; loading from " + fresh
                + " for this run instead");
        return PrivateFolder.windows(fresh, true);
    }

    private static Path windowsProfileFolder() {
        String local = System.getenv("LOCALAPPDATA");
        if (local != null && new File(local).isAbsolute())
            return Paths.get(local);
        return Paths.get(System.getProperty("user.home"), "AppData", "Local");
    }

    private static String octal(int mode) {
        return String.format("%04o", mode & 07777);
    }
}
