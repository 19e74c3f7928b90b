package com.quelbrin.ornwick;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;
import static java.nio.file.StandardOpenOption.CREATE_NEW;
import static java.nio.file.StandardOpenOption.READ;
import static java.nio.file.StandardOpenOption.WRITE;

import java.io.Closeable;
import java.io.IOException;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.DosFileAttributes;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;

/**
 * A private folder on Windows, which has no handle to work relative to: the
 * same is done by path, in a folder that the user's profile keeps private
 * or that was made with an access list of the user alone. Windows won't
 * delete or replace a file that a process has mapped (a loaded DLL) or
 * opened without sharing delete, so a copy loaded once stays until no JVM
 * holds it.
 */
final class WindowsFolder implements PrivateFolder {
    private static final Set<OpenOption> CREATE = new HashSet<OpenOption>(Arrays.asList(CREATE_NEW, WRITE, NOFOLLOW_LINKS));
    private static final Set<OpenOption> OPEN = new HashSet<OpenOption>(Arrays.asList(READ, NOFOLLOW_LINKS));
    // Opened with these, a file can be neither written nor deleted nor
    // renamed over by anyone until it is closed (the JDK's channels share
    // read, write and delete unless told not to); the JDK has them in
    // com.sun.nio.file, which not every runtime carries.
    static final Set<OpenOption> PIN = pinOptions();
    // Reading a file that is being deleted gives AccessDenied on older
    // Windows and on volumes without POSIX delete, until its last handle
    // closes: a few tries, then it counts as gone.
    private static final int DELETE_PENDING_TRIES = 5;
    private static final long DELETE_PENDING_PAUSE_MILLIS = 20;

    private final Path path;
    // Whose files count as this user's where the folder isn't the profile's
    // (the owner this process gives what it makes); null in the profile.
    private final UserPrincipal owner;
    private final boolean forThisRun;

    WindowsFolder(Path path, UserPrincipal owner, boolean forThisRun) {
        this.path = path;
        this.owner = owner;
        this.forThisRun = forThisRun;
    }

    @Override
    public Path path() {
        return path;
    }

    @Override
    public SeekableByteChannel create(String name) throws IOException {
        return Files.newByteChannel(file(name), CREATE);
    }

    @Override
    public SeekableByteChannel read(String name) throws IOException {
        return Files.newByteChannel(file(name), OPEN);
    }

    // DOS attributes, for the read-only one; where the profile doesn't
    // keep the folder private, with whose the file is and whether its list
    // lets anyone else change it.
    @Override
    public BasicFileAttributes attributes(String name) throws IOException {
        DosFileAttributes seen;
        for (int tried = 1;; tried++) {
            try {
                seen = Files.readAttributes(file(name), DosFileAttributes.class, NOFOLLOW_LINKS);
                break;
            } catch (NoSuchFileException e) {
                return null;
            } catch (AccessDeniedException e) {
                if (tried == DELETE_PENDING_TRIES)
                    return null;
                pause(DELETE_PENDING_PAUSE_MILLIS);
            }
        }
        if (owner == null)
            return seen;
        AclFileAttributeView view = Files.getFileAttributeView(file(name), AclFileAttributeView.class, NOFOLLOW_LINKS);
        try {
            UserPrincipal whose = view.getOwner();
            return new Owned(seen, whose, owner.equals(whose) && WindowsAccess.othersMayChange(view.getAcl(), owner) == null);
        } catch (AccessDeniedException e) {
            // Another user's, whose owner this user may not read: not one
            // being deleted, which the attributes would have refused.
            return new Owned(seen, null, false);
        } catch (NoSuchFileException e) {
            return null;
        }
    }

    // Where the profile doesn't keep the folder private, also this user's
    // and changeable by no one else.
    @Override
    public boolean isOwnFile(String name, BasicFileAttributes attributes) {
        return attributes.isRegularFile() && !attributes.isOther()
                && (owner == null || attributes instanceof Owned && ((Owned) attributes).ownPrivate);
    }

    // A read-only file of this user's at to (a kept copy damaged so) has
    // the attribute cleared first: MoveFileEx won't replace it.
    @Override
    public void rename(String from, String to) throws IOException {
        BasicFileAttributes there = attributes(to);
        if (there instanceof DosFileAttributes && ((DosFileAttributes) there).isReadOnly() && isOwnFile(to, there))
            Files.setAttribute(file(to), "dos:readonly", false, NOFOLLOW_LINKS);
        // MoveFileEx with MOVEFILE_REPLACE_EXISTING: refused while to is loaded.
        Files.move(file(from), file(to), StandardCopyOption.ATOMIC_MOVE);
    }

    // In the second place, when another user's entry (or a folder) holds
    // name and can't be replaced.
    @Override
    public PrivateFolder besideForThisRun(String name) throws IOException {
        if (forThisRun || owner == null)
            return null;
        BasicFileAttributes there = attributes(name);
        if (there == null || isOwnFile(name, there))
            return null;
        return WindowsFolders.forThisRun(path.getParent(), file(name), "which is not this user's copy", owner);
    }

    @Override
    public void delete(String name) throws IOException {
        Files.delete(file(name));
    }

    @Override
    public List<String> names() throws IOException {
        List<String> names = new ArrayList<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(path)) {
            for (Path entry : entries)
                names.add(entry.getFileName().toString());
        }
        return names;
    }

    // LoadLibrary opens the file for reading and execution, sharing read and
    // delete, which a handle that reads and shares read alone lets it do.
    @Override
    public Closeable pin(String name) throws IOException {
        if (PIN.isEmpty())
            return NOTHING_HELD;
        return Files.newByteChannel(file(name), PIN);
    }

    @Override
    public boolean mayHoldBriefly() {
        return true;
    }

    @Override
    public boolean keepsLoadedCopies() {
        return true;
    }

    @Override
    public void close() {
        if (!forThisRun)
            return;
        try {
            deleteOwnFiles();
            Files.delete(path);
        } catch (IOException e) {
            // A loaded DLL and its folder stay, for a later start's sweep.
        }
    }

    /** What a file is, whose (null when its owner can't be read), and whether it is this user's alone. */
    private static final class Owned implements DosFileAttributes {
        private final DosFileAttributes seen;
        final UserPrincipal owner;
        final boolean ownPrivate;

        Owned(DosFileAttributes seen, UserPrincipal owner, boolean ownPrivate) {
            this.seen = seen;
            this.owner = owner;
            this.ownPrivate = ownPrivate;
        }

        @Override
        public boolean isReadOnly() {
            return seen.isReadOnly();
        }

        @Override
        public boolean isHidden() {
            return seen.isHidden();
        }

        @Override
        public boolean isArchive() {
            return seen.isArchive();
        }

        @Override
        public boolean isSystem() {
            return seen.isSystem();
        }

        @Override
        public FileTime lastModifiedTime() {
            return seen.lastModifiedTime();
        }

        @Override
        public FileTime lastAccessTime() {
            return seen.lastAccessTime();
        }

        @Override
        public FileTime creationTime() {
            return seen.creationTime();
        }

        @Override
        public boolean isRegularFile() {
            return seen.isRegularFile();
        }

        @Override
        public boolean isDirectory() {
            return seen.isDirectory();
        }

        @Override
        public boolean isSymbolicLink() {
            return seen.isSymbolicLink();
        }

        @Override
        public boolean isOther() {
            return seen.isOther();
        }

        @Override
        public long size() {
            return seen.size();
        }

        @Override
        public Object fileKey() {
            return seen.fileKey();
        }
    }

    static void pause(long millis) throws IOException {
        try {
            TimeUnit.MILLISECONDS.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted while waiting for a file that Windows held", e);
        }
    }

    private static Set<OpenOption> pinOptions() {
        try {
            Class<?> extended = Class.forName("com.sun.nio.file.ExtendedOpenOption");
            Set<OpenOption> options = new HashSet<OpenOption>(OPEN);
            for (String option : new String[] {"NOSHARE_WRITE", "NOSHARE_DELETE"})
                options.add((OpenOption) extended.getField(option).get(null));
            return Collections.unmodifiableSet(options);
        } catch (ReflectiveOperationException | LinkageError | RuntimeException e) {
            // A runtime without jdk.unsupported (the module requires it, so
            // only a class path run on an image made without it): the copy
            // goes unpinned in the profile, and the second place isn't used.
            return Collections.emptySet();
        }
    }
}
