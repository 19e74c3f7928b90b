package com.quelbrin.ornwick;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;

import java.io.File;
import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.List;

/**
 * The private folders on Windows: {@code %LOCALAPPDATA%\Ornwick\natives},
 * which the user's profile keeps private; when that can't be used (a
 * service whose profile isn't loaded, a read-only or redirected profile),
 * {@code ornwick-natives} in {@code ornwick.tmpdir} (default
 * {@code java.io.tmpdir}, which is {@code %TEMP%}), made with an access list
 * of the user alone and used only while the user owns it. A link or
 * junction under either name is never used: a fresh folder beside it serves
 * this run instead, and stays while it holds a loaded DLL, until a later
 * start sweeps it.
 */
final class WindowsFolders {
    static final String PROFILE_FOLDER = "natives";
    static final String TEMPORARY_FOLDER = "ornwick-natives";

    private WindowsFolders() {
    }

    /** The index-th place to look for a private folder, best first; null after the last. */
    static Path place(int index) {
        List<Path> places = places();
        return index < places.size() ? places.get(index) : null;
    }

    private static List<Path> places() {
        List<Path> places = new ArrayList<>();
        places.add(profileFolder().resolve("Ornwick"));
        String property = System.getProperty(NativeLoader.TMPDIR_PROPERTY);
        String tmpdir = property != null && !property.isEmpty() ? property : System.getProperty("java.io.tmpdir");
        if (tmpdir != null && !tmpdir.isEmpty())
            places.add(Paths.get(tmpdir).toAbsolutePath());
        return places;
    }

    static String advice() {
        return "Point -D" + NativeLoader.TMPDIR_PROPERTY + " at a folder of this user's own whose path the JVM's "
                + LoadablePath.ENCODING_PROPERTY + " can encode, or -D" + NativeLoader.LIBRARY_PATH_PROPERTY
                + " at an installed copy";
    }

    static PrivateFolder open(Path place, List<String> problems) throws IOException {
        boolean profile = place.equals(profileFolder().resolve("Ornwick"));
        if (profile) {
            if (!Files.isDirectory(place))
                Files.createDirectories(place);
        } else if (!Files.isDirectory(place)) {
            problems.add("the temporary folder " + place + " does not exist or is not a folder");
            return null;
        }
        UserPrincipal owner = profile ? null : thisUser();
        Path folder = place.resolve(profile ? PROFILE_FOLDER : TEMPORARY_FOLDER);
        sweepFoldersForOneRun(place, folder.getFileName().toString(), owner);
        // Made here rather than by Files.createDirectories, which on JDK 8,
        // 11 and 17.0.0 to 17.0.13 throws FileAlreadyExistsException for a
        // link to a folder.
        try {
            Files.createDirectory(folder, ownerOnly(owner));
        } catch (FileAlreadyExistsException e) {
            // From an earlier start, or something else: what it is tells.
        }
        BasicFileAttributes seen = Files.readAttributes(folder, BasicFileAttributes.class, NOFOLLOW_LINKS);
        String notUsed = !seen.isDirectory() || seen.isSymbolicLink() || seen.isOther() ? "which is a link or not a folder"
                : owner != null && !owner.equals(Files.getOwner(folder, NOFOLLOW_LINKS)) ? "which is not this user's"
                : null;
        if (notUsed == null)
            return new WindowsFolder(folder, owner, false);
        Path fresh = Files.createTempDirectory(place, folder.getFileName() + "-", ownerOnly(owner));
        NativeLoader.notice("not using " + folder + ", " + notUsed + "; loading from " + fresh + " for this run instead");
        return new WindowsFolder(fresh, owner, true);
    }

    // Folders made for one run each hold a DLL that stayed loaded until its
    // JVM ended; old ones are emptied and removed. One still loaded by a
    // JVM that is running can't be deleted, and stays.
    private static void sweepFoldersForOneRun(Path place, String name, UserPrincipal owner) {
        long staleBefore = System.currentTimeMillis() - PrivateFolder.STALE_AFTER_MILLIS;
        List<Path> old = new ArrayList<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(place, name + "-*")) {
            for (Path entry : entries) {
                BasicFileAttributes seen = Files.readAttributes(entry, BasicFileAttributes.class, NOFOLLOW_LINKS);
                if (PrivateFolder.leftByARun(seen, staleBefore)
                        && (owner == null || owner.equals(Files.getOwner(entry, NOFOLLOW_LINKS))))
                    old.add(entry);
            }
        } catch (IOException e) {
            return;
        }
        for (Path folder : old)
            new WindowsFolder(folder, owner, true).close();
    }

    // The user as an access list names them; null where the file system
    // keeps no owners.
    private static UserPrincipal thisUser() throws IOException {
        if (!FileSystems.getDefault().supportedFileAttributeViews().contains("owner"))
            return null;
        return FileSystems.getDefault().getUserPrincipalLookupService()
                .lookupPrincipalByName(System.getProperty("user.name"));
    }

    // An access list of the owner alone, where the file system keeps them.
    private static FileAttribute<?>[] ownerOnly(UserPrincipal owner) {
        if (owner == null || !FileSystems.getDefault().supportedFileAttributeViews().contains("acl"))
            return new FileAttribute<?>[0];
        AclEntry entry = AclEntry.newBuilder().setType(AclEntryType.ALLOW).setPrincipal(owner)
                .setPermissions(EnumSet.allOf(AclEntryPermission.class))
                .setFlags(AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT).build();
        final List<AclEntry> acl = Collections.unmodifiableList(Arrays.asList(entry));
        return new FileAttribute<?>[] {new FileAttribute<List<AclEntry>>() {
            @Override
            public String name() {
                return "acl:acl";
            }

            @Override
            public List<AclEntry> value() {
                return acl;
            }
        }};
    }

    private static Path profileFolder() {
        String local = System.getenv("LOCALAPPDATA");
        if (local != null && new File(local).isAbsolute())
            return Paths.get(local);
        return Paths.get(System.getProperty("user.home"), "AppData", "Local");
    }
}
