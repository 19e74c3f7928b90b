package com.quelbrin.ornwick;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Deque;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The private folders on Linux: {@code ornwick-<uid>} in
 * {@code ornwick.tmpdir} (default {@code java.io.tmpdir}), or in the user's
 * cache folder ({@code $XDG_CACHE_HOME}, else {@code ~/.cache}) when the
 * first or a folder above it fails the trust rules (the rows of
 * tests/support/trust_rules.table). A folder under that name that isn't this
 * user's private one is never used: a fresh one beside it serves this run
 * instead. Where a user namespace shows other users' files as this
 * process's uid, that owner counts only when the process can show the file
 * is its own ({@link #unprovenOwner}).
 */
final class PosixFolders {
    private static final int FILE_TYPE = 0170000;
    private static final int FOLDER = 0040000;
    private static final int FILE = 0100000;
    private static final int LINK = 0120000;
    private static final int STICKY = 01000;
    private static final int GROUP_OR_OTHERS_WRITE = 0022;
    private static final int GROUP_OR_OTHERS_ANY = 0077;
    // Links followed on one path at most, as the kernel allows.
    private static final int MAX_LINKS = 40;
    // The kernel's default overflow uid (kernel.overflowuid), which a user
    // namespace shows as the owner of every file of a user it doesn't map.
    private static final int DEFAULT_OVERFLOW_UID = 65534;

    // This process's uid where its user namespace shows that uid for the
    // files of the users it doesn't map too, else -1; and whether this
    // process can then show that a file is its own (sharedUid).
    private static int sharedUid = -1;
    private static boolean ownerProvable;

    private PosixFolders() {
    }

    /** The index-th place to look for a private folder, best first; null after the last. */
    static Path place(int index) {
        // The cache folder is found only when asked for: the first getenv
        // reads the whole environment into a map, which a start that loads
        // from the temporary folder need not pay (0.7 ms).
        if (index == 1)
            return cacheFolder();
        if (index != 0)
            return null;
        String property = System.getProperty(NativeLoader.TMPDIR_PROPERTY);
        boolean chosen = property != null && !property.isEmpty();
        File tmpdir = new File(chosen ? property : System.getProperty("java.io.tmpdir", ".")).getAbsoluteFile();
        if (!tmpdir.isDirectory())
            throw NativeLoader.failure("the temporary folder " + tmpdir
                    + (chosen ? " (-D" + NativeLoader.TMPDIR_PROPERTY + ")" : " (java.io.tmpdir)")
                    + " does not exist or is not a folder, so the bundled native can't be copied there", null);
        return tmpdir.toPath();
    }

    /** What to set when no place would do. */
    static String advice() {
        return "Point -D" + NativeLoader.TMPDIR_PROPERTY + " at a folder that only this user and root can change and that"
                + " is not mounted noexec, or -D" + NativeLoader.LIBRARY_PATH_PROPERTY + " at an installed copy";
    }

    static PrivateFolder open(Path place, List<String> problems) throws IOException {
        int uid = processUid();
        Path real = trustedRealPath(place, uid, problems);
        if (real == null)
            return null;
        String unsafe = unsafeForFolders(real, uid);
        if (unsafe != null) {
            problems.add(unsafe);
            return null;
        }
        String name = "ornwick-" + uid;
        SecureDirectoryStream<Path> parent = openSecure(real);
        try {
            // Looked for first: made only when missing, so that a start
            // that finds it pays for no exception.
            if (!Files.exists(real.resolve(name), NOFOLLOW_LINKS)) {
                try {
                    Files.createDirectory(real.resolve(name), ownerOnlyFolder());
                    exactMode(real.resolve(name));
                } catch (FileAlreadyExistsException e) {
                    // Made meanwhile, or planted: opening it tells.
                }
            }
            SecureDirectoryStream<Path> opened;
            try {
                opened = openPrivate(parent, real, name, uid);
            } catch (IOException notPrivate) {
                return openForThisRun(parent, real, name, uid, notPrivate.getMessage());
            }
            PrivateFolder.closeQuietly(parent);
            return PosixFolder.open(real.resolve(name), opened, uid, null);
        } catch (IOException | RuntimeException e) {
            PrivateFolder.closeQuietly(parent);
            throw e;
        }
    }

    // A fresh private folder beside the one that can't be used, which keeps
    // parent open to be removed from it once the native is loaded, and is
    // removed at once when it can't serve.
    private static PrivateFolder openForThisRun(SecureDirectoryStream<Path> parent, Path real, String name, int uid,
            String notUsed) throws IOException {
        Path fresh = Files.createTempDirectory(real, name + "-", ownerOnlyFolder());
        Path freshName = fresh.getFileName();
        try {
            exactMode(fresh);
            PrivateFolder folder = PosixFolder.open(fresh, openPrivate(parent, real, freshName.toString(), uid), uid,
                    parent);
            sweepFoldersForOneRun(parent, real, name, uid);
            NativeLoader.notice("not using " + notUsed + "; loading from " + fresh + " for this run instead");
            return folder;
        } catch (IOException | RuntimeException e) {
            try {
                parent.deleteDirectory(freshName);
            } catch (IOException notRemoved) {
                e.addSuppressed(notRemoved);
            }
            throw e;
        }
    }

    // A folder made for one run goes once the native is loaded, but stays
    // where the JVM was killed while starting: those of this user's that a
    // run left (PrivateFolder.leftByARun) in real, seen as parent, are
    // emptied and removed as the run's own is, by the rules its own
    // folder passes (never through a link, nothing of another user's).
    // Looked for only by a start that makes such a folder itself, so that
    // a warm start need not list the temporary folder.
    private static void sweepFoldersForOneRun(SecureDirectoryStream<Path> parent, Path real, String name, int uid) {
        String prefix = name + "-";
        long staleBefore = System.currentTimeMillis() - PrivateFolder.STALE_AFTER_MILLIS;
        List<String> left = new ArrayList<>();
        try (DirectoryStream<Path> entries = parent.newDirectoryStream(Paths.get("."), NOFOLLOW_LINKS)) {
            for (Path entry : entries) {
                Path entryName = entry.getFileName();
                if (entryName.toString().startsWith(prefix) && leftByARun(parent, entryName, staleBefore))
                    left.add(entryName.toString());
            }
        } catch (IOException | RuntimeException e) {
            // Listed as far as it could be (a failed read midway is a
            // DirectoryIteratorException, which is not named here: a class
            // named in a catch is loaded with this one, on every start).
        }
        for (String stale : left) {
            PosixFolder folder;
            try {
                folder = PosixFolder.open(real.resolve(stale), openPrivate(parent, real, stale, uid), uid, null);
            } catch (IOException notThisUsers) {
                continue;
            }
            try {
                folder.removeFrom(parent);
            } finally {
                folder.close();
            }
        }
    }

    private static boolean leftByARun(SecureDirectoryStream<Path> parent, Path name, long staleBefore) {
        try {
            return PrivateFolder.leftByARun(parent.getFileAttributeView(name, BasicFileAttributeView.class,
                    NOFOLLOW_LINKS).readAttributes(), staleBefore);
        } catch (IOException gone) {
            return false;
        }
    }

    // Made when a folder is, not with the class: a start that finds its
    // folder in place need not make them or load what makes them.
    private static Set<PosixFilePermission> ownerOnly() {
        return permissions(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE,
                PosixFilePermission.OWNER_EXECUTE);
    }

    private static FileAttribute<?> ownerOnlyFolder() {
        return PosixFilePermissions.asFileAttribute(ownerOnly());
    }

    // The umask may have taken bits the owner needs (under 0777 the folder
    // is 0000), so a folder just made gets its mode again. By path, since a
    // 0000 folder can't be opened to be changed through its descriptor; no
    // one else can have replaced it in a folder that passed
    // unsafeForFolders.
    private static void exactMode(Path made) throws IOException {
        Files.setPosixFilePermissions(made, ownerOnly());
    }

    // Opens the folder name in parent, seen through real, if it is this
    // user's alone and not a link; otherwise says why not.
    private static SecureDirectoryStream<Path> openPrivate(SecureDirectoryStream<Path> parent, Path real, String name,
            int uid) throws IOException {
        Path folder = real.resolve(name);
        Map<String, Object> seen = Files.readAttributes(folder, "unix:mode,uid,fileKey", NOFOLLOW_LINKS);
        String notPrivate = ownFolderRefusal(folder, (Integer) seen.get("mode"), (Integer) seen.get("uid"), uid);
        if (notPrivate != null)
            throw new IOException(notPrivate);
        SecureDirectoryStream<Path> opened = parent.newDirectoryStream(Paths.get(name), NOFOLLOW_LINKS);
        if (!opened.getFileAttributeView(BasicFileAttributeView.class).readAttributes().fileKey()
                .equals(seen.get("fileKey"))) {
            PrivateFolder.closeQuietly(opened);
            throw new IOException(folder + ", which was replaced while it was opened");
        }
        return opened;
    }

    // Why folder, of this mode and owner, is not uid's private folder; null
    // when it is. The rules: tests/support/trust_rules.table, own_folder.
    static String ownFolderRefusal(Path folder, int mode, int owner, int uid) {
        if ((mode & FILE_TYPE) != FOLDER)
            return folder + ", which is not a folder (a link or a file)";
        if (owner != uid)
            return folder + ", which belongs to uid " + owner;
        if ((mode & GROUP_OR_OTHERS_ANY) != 0)
            return folder + ", which others may use (mode " + octal(mode) + ")";
        String unproven = unprovenOwner(folder, mode, owner, uid);
        return unproven != null ? folder + ", which " + unproven : null;
    }

    // Where place leads, walked from the root: a link is followed only when
    // root or this user owns it, as for the machine key's folders, since
    // anyone else's could send the folder into one of this user's own. A
    // missing last folder is made, private. Null, with the reason in
    // problems, when place is refused for where it leads.
    static Path trustedRealPath(Path place, int uid, List<String> problems) throws IOException {
        Deque<String> rest = new ArrayDeque<>();
        for (Path name : place.toAbsolutePath())
            rest.addLast(name.toString());
        Path root = place.toAbsolutePath().getRoot();
        Path at = root;
        int links = 0;
        while (!rest.isEmpty()) {
            String name = rest.removeFirst();
            if (name.isEmpty() || name.equals("."))
                continue;
            if (name.equals("..")) {
                at = at.getParent() != null ? at.getParent() : at;
                continue;
            }
            Path next = at.resolve(name);
            Map<String, Object> seen;
            try {
                seen = Files.readAttributes(next, "unix:mode,uid", NOFOLLOW_LINKS);
            } catch (NoSuchFileException e) {
                if (!rest.isEmpty())
                    throw e;
                String unsafe = unsafeForFolders(at, uid);
                if (unsafe != null)
                    return refused(problems, unsafe);
                try {
                    Files.createDirectory(next, ownerOnlyFolder());
                } catch (FileAlreadyExistsException madeMeanwhile) {
                    // By a JVM or class loader starting beside this one:
                    // looked at as if it had been there.
                    rest.addFirst(name);
                    continue;
                }
                exactMode(next);
                return next;
            }
            int owner = (Integer) seen.get("uid");
            if (((Integer) seen.get("mode") & FILE_TYPE) != LINK) {
                at = next;
                continue;
            }
            if (owner != 0 && owner != uid)
                return refused(problems, next + " is a link of another user's (uid " + owner
                        + "), and a link is followed only when root or this user owns it");
            String unproven = unprovenOwner(next, (Integer) seen.get("mode"), owner, uid);
            if (unproven != null)
                return refused(problems, next + " is a link that " + unproven);
            if (++links > MAX_LINKS)
                return refused(problems, place + " leads through more than " + MAX_LINKS + " links");
            Path target = Files.readSymbolicLink(next);
            Deque<String> spliced = new ArrayDeque<>();
            for (Path part : target)
                spliced.addLast(part.toString());
            while (!spliced.isEmpty())
                rest.addFirst(spliced.removeLast());
            if (target.isAbsolute())
                at = root;
        }
        return at;
    }

    // Null when no one but this user and root can rename or replace folder or
    // any folder above it; else why not.
    private static String unsafeForFolders(Path folder, int uid) throws IOException {
        for (Path at = folder; at != null; at = at.getParent()) {
            Map<String, Object> seen = Files.readAttributes(at, "unix:mode,uid", NOFOLLOW_LINKS);
            String unsafe = folderRefusal(at, (Integer) seen.get("mode"), (Integer) seen.get("uid"), uid);
            if (unsafe != null)
                return unsafe;
        }
        return null;
    }

    // Why someone other than uid and root could rename or replace what is in
    // at, of this mode and owner; null when no one could. The rules:
    // tests/support/trust_rules.table, on_the_way.
    static String folderRefusal(Path at, int mode, int owner, int uid) {
        if ((mode & FILE_TYPE) != FOLDER)
            return at + " is not a folder";
        if (owner != 0 && owner != uid)
            return at + " belongs to another user (uid " + owner + ")";
        if ((mode & GROUP_OR_OTHERS_WRITE) != 0 && (mode & STICKY) == 0)
            return at + " lets others rename and replace what is in it (mode " + octal(mode) + ", no sticky bit)";
        String unproven = unprovenOwner(at, mode, owner, uid);
        return unproven != null ? at + " " + unproven : null;
    }

    /**
     * Why at, of this mode, shown as owned by owner, can't be told to be
     * uid's where the process's user namespace shows the files of the users
     * it doesn't map as uid too (a process run as the overflow uid, 65534);
     * null when it can, or when owner is not uid, or when there is no such
     * namespace. There the kernel grants a permission that neither group
     * nor others hold (the mode's group bits are an access list's mask) to
     * the owner alone, or to a capability over an owner the namespace maps,
     * which then is uid itself: a folder or file is this process's when
     * such a permission is granted to it. Read or search is asked first,
     * since a read-only mount refuses writing to all.
     */
    static String unprovenOwner(Path at, int mode, int owner, int uid) {
        if (owner != uid || uid != sharedUid)
            return null;
        int type = mode & FILE_TYPE;
        int ownerOnly = (mode >> 6) & ~(mode >> 3) & ~mode & 07;
        boolean proven = ownerProvable && (type == FOLDER || type == FILE)
                && ((ownerOnly & 04) != 0 ? Files.isReadable(at)
                        : (ownerOnly & 01) != 0 ? Files.isExecutable(at)
                        : (ownerOnly & 02) != 0 && Files.isWritable(at));
        if (proven)
            return null;
        String why = !ownerProvable ? "this process's real and effective users differ"
                : ownerOnly == 0 || type != FOLDER && type != FILE
                ? "its mode, " + octal(mode) + ", gives the owner nothing that others lack"
                : "this process is not granted what its mode, " + octal(mode) + ", gives the owner alone";
        return "shows this process's own uid, " + uid + ", which in this user namespace is also the overflow uid that"
                + " every file of a user the namespace doesn't map shows, and the kernel doesn't show it to be this"
                + " process's own (" + why + "), so it may be another user's";
    }

    private static SecureDirectoryStream<Path> openSecure(Path folder) throws IOException {
        DirectoryStream<Path> stream = Files.newDirectoryStream(folder);
        if (stream instanceof SecureDirectoryStream)
            return (SecureDirectoryStream<Path>) stream;
        stream.close();
        throw new IOException("this JVM can't work relative to an open folder");
    }

    // The effective user, who owns what this process makes. Uid: is on the
    // ninth line, well within the first 4 KB.
    private static int processUid() throws IOException {
        String status = procFile(new File("/proc/self/status"), 4096);
        // The Uid: line alone is cut out, not every line: a JVM just
        // started interprets each string operation.
        String lines = "\n" + status;
        int at = lines.indexOf("\nUid:");
        if (at >= 0) {
            int end = lines.indexOf('\n', at + 1);
            // Real, effective, saved and file system user, separated by tabs.
            String[] users = lines.substring(at + "\nUid:".length(), end < 0 ? lines.length() : end).trim().split("\t");
            if (users.length == 4) {
                int uid = Integer.parseInt(users[1]);
                if (uid == DEFAULT_OVERFLOW_UID)
                    noteSharedUid(uid, users);
                return uid;
            }
        }
        throw new IOException("/proc/self/status names no user");
    }

    // Whether uid, this process's, is also the overflow uid of a user
    // namespace that doesn't map every user as itself. Looked into only by
    // a process whose uid is the default overflow uid, so that no other
    // pays for reading /proc. Provable is whether the permission checks,
    // made for the real user, are this user's (users: real, effective,
    // saved, file system).
    private static void noteSharedUid(int uid, String[] users) throws IOException {
        String overflow;
        try {
            overflow = procFile(new File("/proc/sys/kernel/overflowuid"), 32).trim();
        } catch (IOException e) {
            // Where /proc/sys is hidden, the default.
            overflow = String.valueOf(DEFAULT_OVERFLOW_UID);
        }
        // The identity is one line, "0 0 4294967295"; anything else maps
        // fewer, and a map that can't be read proves nothing.
        boolean identity;
        try {
            identity = Arrays.asList(procFile(new File("/proc/self/uid_map"), 4096).trim().split("\\s+"))
                    .equals(Arrays.asList("0", "0", "4294967295"));
        } catch (IOException e) {
            identity = false;
        }
        sharedUid = overflow.equals(String.valueOf(uid)) && !identity ? uid : -1;
        ownerProvable = true;
        for (String user : users)
            ownerProvable &= user.trim().equals(users[1].trim());
    }

    /**
     * The first most bytes of one of /proc's files, as ISO-8859-1. Read
     * through java.io, which a JVM has running by the time main starts: a
     * first read through Files would start the JDK's file channels for it,
     * ~3 ms of a start, on the loader's way rather than beside it.
     */
    static String procFile(File file, int most) throws IOException {
        try (InputStream in = new FileInputStream(file)) {
            byte[] bytes = new byte[most];
            int size = 0;
            for (int n; size < bytes.length && (n = in.read(bytes, size, bytes.length - size)) != -1;)
                size += n;
            return new String(bytes, 0, size, StandardCharsets.ISO_8859_1);
        }
    }

    private static Path cacheFolder() {
        String xdg = System.getenv("XDG_CACHE_HOME");
        if (xdg != null && new File(xdg).isAbsolute())
            return Paths.get(xdg);
        return Paths.get(System.getProperty("user.home"), ".cache");
    }

    /**
     * A set of permissions, made without EnumSet, whose first use costs a
     * cold JVM milliseconds of reflection.
     */
    static Set<PosixFilePermission> permissions(PosixFilePermission... permissions) {
        return new HashSet<PosixFilePermission>(Arrays.asList(permissions));
    }

    private static String octal(int mode) {
        return String.format("%04o", mode & 07777);
    }

    // The reason goes to problems rather than into an exception of a class
    // of its own, which the JVM would load with this one to check it.
    private static Path refused(List<String> problems, String reason) {
        problems.add(reason);
        return null;
    }
}
