package com.quelbrin.ornwick;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;

import java.io.File;
import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.InvalidPathException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.List;

/**
 * The private folders on Windows: {@code %LOCALAPPDATA%\Ornwick\natives},
 * which the user's profile keeps private; when that can't be used (a
 * service whose profile isn't loaded, a read-only or redirected profile),
 * {@code ornwick-natives} in {@code ornwick.tmpdir} (default
 * {@code java.io.tmpdir}, which is {@code %TEMP%}), whose access list is set
 * to the user's alone and read back on every use ({@link WindowsAccess}),
 * used only while the user owns it. A link or junction under either name,
 * or in the second place a folder that isn't the user's or a kept copy's
 * name that another user holds, is never used: a fresh folder beside it
 * serves this run instead, and stays while it holds a loaded DLL, until a
 * later start sweeps it.
 */
final class WindowsFolders {
    static final String PROFILE_FOLDER = "natives";
    static final String TEMPORARY_FOLDER = "ornwick-natives";

    private WindowsFolders() {
    }

    /**
     * The index-th place to look for a private folder, best first; null
     * after the last. Each is made from its setting only when the places
     * before it would not do; one whose setting is no path Windows takes
     * (a quoted TEMP, a '?' that the ANSI conversion of the command line put
     * in a -D value) is passed over, its reason in problems.
     */
    static Path place(int index, List<String> problems) {
        int usable = 0;
        for (int i = 0; i < 2; i++) {
            Path place;
            try {
                place = i == 0 ? profilePlace() : temporaryPlace();
            } catch (InvalidPathException e) {
                // Said by the call that reaches it first.
                if (usable == index)
                    problems.add((i == 0 ? "the profile's folder (%LOCALAPPDATA%, else user.home)"
                            : "the temporary folder (-D" + NativeLoader.TMPDIR_PROPERTY
                                    + ", else java.io.tmpdir, which is %TEMP%)")
                            + " is not a path Windows takes: " + e.getMessage());
                continue;
            }
            if (place != null && usable++ == index)
                return place;
        }
        return null;
    }

    private static Path profilePlace() {
        return profileFolder().resolve("Ornwick");
    }

    // Null when neither property names one.
    private static Path temporaryPlace() {
        String property = System.getProperty(NativeLoader.TMPDIR_PROPERTY);
        String tmpdir = property != null && !property.isEmpty() ? property : System.getProperty("java.io.tmpdir");
        return tmpdir == null || tmpdir.isEmpty() ? null : Paths.get(tmpdir).toAbsolutePath();
    }

    static String advice() {
        return "Point -D" + NativeLoader.TMPDIR_PROPERTY + " at a folder of this user's own whose path the JVM's "
                + LoadablePath.ENCODING_PROPERTY + " can encode, or -D" + NativeLoader.LIBRARY_PATH_PROPERTY
                + " at an installed copy";
    }

    static PrivateFolder open(Path place, List<String> problems) throws IOException {
        if (!isProfile(place))
            return openTemporary(place, problems);
        if (!Files.isDirectory(place))
            Files.createDirectories(place);
        Path folder = place.resolve(PROFILE_FOLDER);
        sweepFoldersForOneRun(place, PROFILE_FOLDER, null);
        // Made here rather than by Files.createDirectories, which on JDK 8,
        // 11 and 17.0.0 to 17.0.13 throws FileAlreadyExistsException for a
        // link to a folder.
        try {
            Files.createDirectory(folder);
        } catch (FileAlreadyExistsException e) {
            // From an earlier start, or something else: what it is tells.
        }
        BasicFileAttributes seen = Files.readAttributes(folder, BasicFileAttributes.class, NOFOLLOW_LINKS);
        if (seen.isDirectory() && !seen.isSymbolicLink() && !seen.isOther())
            return new WindowsFolder(folder, null, false);
        Path fresh = Files.createTempDirectory(place, PROFILE_FOLDER + "-");
        notUsing(folder, "which is a link or not a folder", fresh);
        return new WindowsFolder(fresh, null, true);
    }

    private static boolean isProfile(Path place) {
        try {
            return place.equals(profilePlace());
        } catch (InvalidPathException e) {
            return false;
        }
    }

    // The second place: a folder whose list is set to the user's alone and
    // read back on every use, and whose copies are held from check to
    // load, so neither is used where the copies can't be held.
    private static PrivateFolder openTemporary(Path place, List<String> problems) throws IOException {
        if (!Files.isDirectory(place)) {
            problems.add("the temporary folder " + place + " does not exist or is not a folder");
            return null;
        }
        if (WindowsFolder.PIN.isEmpty()) {
            problems.add("the temporary folder " + place + " is not used: this runtime lacks"
                    + " com.sun.nio.file.ExtendedOpenOption (module jdk.unsupported), without which a copy there"
                    + " can't be held from its check to its load");
            return null;
        }
        UserPrincipal user = WindowsAccess.processOwner(place, WindowsFolder.PIN);
        Path folder = place.resolve(TEMPORARY_FOLDER);
        sweepFoldersForOneRun(place, TEMPORARY_FOLDER, user);
        boolean made = false;
        try {
            Files.createDirectory(folder, WindowsAccess.madeForUserAlone(user));
            made = true;
        } catch (FileAlreadyExistsException e) {
            // From an earlier start, or another user's: what it is tells.
        }
        String notUsed = WindowsAccess.folderRefusal(folder, user, made);
        if (notUsed == null)
            return new WindowsFolder(folder, user, false);
        return forThisRun(place, folder, notUsed, user);
    }

    /**
     * A folder of user's alone made in place for this run, since notUsed
     * (its own folder there, or what is in it) is not used for why, which
     * the operator is told once.
     */
    static PrivateFolder forThisRun(Path place, Path notUsed, String why, UserPrincipal user) throws IOException {
        Path fresh = Files.createTempDirectory(place, TEMPORARY_FOLDER + "-", WindowsAccess.madeForUserAlone(user));
        String refused = WindowsAccess.folderRefusal(fresh, user, true);
        if (refused != null) {
            new WindowsFolder(fresh, user, true).close();
            throw new IOException("the folder made for this run, " + fresh + ", is not used either, " + refused);
        }
        notUsing(notUsed, why, fresh);
        return new WindowsFolder(fresh, user, true);
    }

    private static void notUsing(Path folder, String why, Path fresh) {
        NativeLoader.notice("not using " + folder + ", " + why + "; loading from " + fresh + " for this run instead");
    }

    // Folders made for one run each hold a DLL that stayed loaded until its
    // JVM ended; old ones are emptied and removed. One still loaded by a
    // JVM that is running can't be deleted, and stays. One whose owner
    // can't be read is not the user's.
    private static void sweepFoldersForOneRun(Path place, String name, UserPrincipal owner) {
        long staleBefore = System.currentTimeMillis() - PrivateFolder.STALE_AFTER_MILLIS;
        List<Path> old = new ArrayList<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(place, name + "-*")) {
            for (Path entry : entries) {
                BasicFileAttributes seen = Files.readAttributes(entry, BasicFileAttributes.class, NOFOLLOW_LINKS);
                if (PrivateFolder.leftByARun(seen, staleBefore) && isOwners(entry, owner))
                    old.add(entry);
            }
        } catch (IOException e) {
            return;
        }
        for (Path folder : old)
            new WindowsFolder(folder, owner, true).close();
    }

    private static boolean isOwners(Path entry, UserPrincipal owner) {
        try {
            return owner == null || owner.equals(Files.getOwner(entry, NOFOLLOW_LINKS));
        } catch (IOException e) {
            return false;
        }
    }

    private static Path profileFolder() {
        String local = System.getenv("LOCALAPPDATA");
        if (local != null && new File(local).isAbsolute())
            return Paths.get(local);
        return Paths.get(System.getProperty("user.home"), "AppData", "Local");
    }
}
