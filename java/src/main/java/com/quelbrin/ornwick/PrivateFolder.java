package com.quelbrin.ornwick;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;
import static java.nio.file.StandardOpenOption.CREATE_NEW;
import static java.nio.file.StandardOpenOption.READ;
import static java.nio.file.StandardOpenOption.WRITE;

import java.io.Closeable;
import java.io.IOException;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * A folder of this user's alone, opened once. On Linux everything in it is
 * made, read, renamed and deleted relative to the folder that was opened,
 * and never through a link; a file in it is loaded by its path, which is
 * sound because {@link NativeFolders} opened it only once no other user
 * could rename or replace it or anything above it. On Windows, which has no
 * such handle, the same is done by path, in the user's own profile.
 */
final class PrivateFolder implements Closeable {
    private static final Set<OpenOption> CREATE = new HashSet<OpenOption>(Arrays.asList(CREATE_NEW, WRITE, NOFOLLOW_LINKS));
    private static final Set<OpenOption> OPEN = new HashSet<OpenOption>(Arrays.asList(READ, NOFOLLOW_LINKS));
    private static final FileAttribute<?> OWNER_ONLY_FILE =
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"));

    final Path path;
    // Null on Windows.
    private final SecureDirectoryStream<Path> opened;
    private final UserPrincipal owner;
    private final boolean forThisRun;
    // On Linux, for a folder made for this run: the folder it is in.
    private final SecureDirectoryStream<Path> parent;

    private PrivateFolder(Path path, SecureDirectoryStream<Path> opened, UserPrincipal owner, boolean forThisRun,
            SecureDirectoryStream<Path> parent) {
        this.path = path;
        this.opened = opened;
        this.owner = owner;
        this.forThisRun = forThisRun;
        this.parent = parent;
    }

    /** The folder at path, opened as opened; parent is what it was made in for this run alone, else null. */
    static PrivateFolder posix(Path path, SecureDirectoryStream<Path> opened, SecureDirectoryStream<Path> parent)
            throws IOException {
        UserPrincipal owner;
        try {
            owner = opened.getFileAttributeView(PosixFileAttributeView.class).readAttributes().owner();
        } catch (IOException | RuntimeException e) {
            closeQuietly(opened);
            closeQuietly(parent);
            throw e;
        }
        return new PrivateFolder(path, opened, owner, parent != null, parent);
    }

    /** A folder in the user's Windows profile, which keeps it private. */
    static PrivateFolder windows(Path path, boolean forThisRun) {
        return new PrivateFolder(path, null, null, forThisRun, null);
    }

    Path file(String name) {
        return path.resolve(name);
    }

    /** A new file for writing, readable and writable by this user alone; fails if name is taken. */
    SeekableByteChannel create(String name) throws IOException {
        return opened != null ? opened.newByteChannel(Paths.get(name), CREATE, OWNER_ONLY_FILE)
                : Files.newByteChannel(file(name), CREATE);
    }

    SeekableByteChannel read(String name) throws IOException {
        return opened != null ? opened.newByteChannel(Paths.get(name), OPEN) : Files.newByteChannel(file(name), OPEN);
    }

    /** What name is, not what a link there points to; null when there is nothing. */
    BasicFileAttributes attributes(String name) throws IOException {
        try {
            return opened != null
                    ? opened.getFileAttributeView(Paths.get(name), PosixFileAttributeView.class, NOFOLLOW_LINKS).readAttributes()
                    : Files.readAttributes(file(name), BasicFileAttributes.class, NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return null;
        }
    }

    /** A regular file of this user's that no one else may write. */
    boolean isOwnFile(BasicFileAttributes attributes) {
        if (!attributes.isRegularFile())
            return false;
        if (owner == null)
            return true;
        PosixFileAttributes posix = (PosixFileAttributes) attributes;
        Set<PosixFilePermission> permissions = posix.permissions();
        return posix.owner().equals(owner) && !permissions.contains(PosixFilePermission.GROUP_WRITE)
                && !permissions.contains(PosixFilePermission.OTHERS_WRITE);
    }

    /** Renames from to to in one step, replacing what to named. */
    void rename(String from, String to) throws IOException {
        if (opened != null)
            opened.move(Paths.get(from), opened, Paths.get(to));
        else
            Files.move(file(from), file(to), StandardCopyOption.ATOMIC_MOVE);
    }

    private void delete(String name) throws IOException {
        if (opened != null)
            opened.deleteFile(Paths.get(name));
        else
            Files.delete(file(name));
    }

    /** Deletes name if it can; Windows keeps a loaded DLL's file. */
    void deleteIfAble(String name) {
        try {
            delete(name);
        } catch (IOException e) {
            // Left for a later start's sweep.
        }
    }

    List<String> names() throws IOException {
        List<String> names = new ArrayList<>();
        try (DirectoryStream<Path> entries = opened != null ? opened.newDirectoryStream(Paths.get("."), NOFOLLOW_LINKS)
                : Files.newDirectoryStream(path)) {
            for (Path entry : entries)
                names.add(entry.getFileName().toString());
        }
        return names;
    }

    /** Closes the folder; one made for this run is emptied of this user's files and removed, as far as it can be. */
    @Override
    public void close() {
        try {
            if (forThisRun) {
                for (String name : names()) {
                    BasicFileAttributes attributes = attributes(name);
                    if (attributes != null && isOwnFile(attributes))
                        deleteIfAble(name);
                }
                if (parent != null)
                    parent.deleteDirectory(path.getFileName());
                else
                    Files.delete(path);
            }
        } catch (IOException e) {
            // What can't be removed stays: on Windows, a loaded DLL and its folder.
        } finally {
            closeQuietly(opened);
            closeQuietly(parent);
        }
    }

    static void closeQuietly(Closeable closeable) {
        try {
            if (closeable != null)
                closeable.close();
        } catch (IOException e) {
            // Nothing was written through it.
        }
    }
}
