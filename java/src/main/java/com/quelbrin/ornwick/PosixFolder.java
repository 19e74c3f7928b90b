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
 * A private folder on Linux: everything in it is made, read, renamed and
 * deleted relative to the folder that was opened, and never through a link;
 * a file in it is loaded by its path, which is sound because
 * {@link PosixFolders} opened it only once no other user could rename or
 * replace it or anything above it.
 */
final class PosixFolder implements PrivateFolder {
    private static final Set<OpenOption> OPEN = new HashSet<OpenOption>(Arrays.asList(READ, NOFOLLOW_LINKS));

    private final Path path;
    private final SecureDirectoryStream<Path> opened;
    private final UserPrincipal owner;
    // For a folder made for this run alone: the folder it is in, else null.
    private final SecureDirectoryStream<Path> parent;

    private PosixFolder(Path path, SecureDirectoryStream<Path> opened, UserPrincipal owner,
            SecureDirectoryStream<Path> parent) {
        this.path = path;
        this.opened = opened;
        this.owner = owner;
        this.parent = parent;
    }

    /** The folder at path, opened as opened; parent is what it was made in for this run alone, else null. */
    static PosixFolder open(Path path, SecureDirectoryStream<Path> opened, SecureDirectoryStream<Path> parent)
            throws IOException {
        UserPrincipal owner;
        try {
            owner = opened.getFileAttributeView(PosixFileAttributeView.class).readAttributes().owner();
        } catch (IOException | RuntimeException e) {
            PrivateFolder.closeQuietly(opened);
            throw e;
        }
        return new PosixFolder(path, opened, owner, parent);
    }

    @Override
    public Path path() {
        return path;
    }

    // The mode is set again once made: the umask may have taken bits the
    // owner needs (under 0777 the file would be 0000). By path, since a
    // 0000 file can't be opened to be changed through a descriptor; in a
    // folder of this user's alone, nothing else can be at that name.
    @Override
    public SeekableByteChannel create(String name) throws IOException {
        // The options and the mode made here, not with the class: a start
        // that finds its copy in place need not make or load them.
        Set<OpenOption> create = new HashSet<OpenOption>(Arrays.asList(CREATE_NEW, WRITE, NOFOLLOW_LINKS));
        Set<PosixFilePermission> ownerReadWrite = PosixFolders.permissions(PosixFilePermission.OWNER_READ,
                PosixFilePermission.OWNER_WRITE);
        FileAttribute<?> ownerOnly = PosixFilePermissions.asFileAttribute(ownerReadWrite);
        SeekableByteChannel channel = opened.newByteChannel(Paths.get(name), create, ownerOnly);
        try {
            Files.setPosixFilePermissions(file(name), ownerReadWrite);
        } catch (IOException | RuntimeException e) {
            PrivateFolder.closeQuietly(channel);
            deleteIfAble(name);
            throw e;
        }
        return channel;
    }

    @Override
    public SeekableByteChannel read(String name) throws IOException {
        return opened.newByteChannel(Paths.get(name), OPEN);
    }

    @Override
    public BasicFileAttributes attributes(String name) throws IOException {
        try {
            return opened.getFileAttributeView(Paths.get(name), PosixFileAttributeView.class, NOFOLLOW_LINKS)
                    .readAttributes();
        } catch (NoSuchFileException e) {
            return null;
        }
    }

    @Override
    public boolean isOwnFile(BasicFileAttributes attributes) {
        if (!attributes.isRegularFile())
            return false;
        PosixFileAttributes posix = (PosixFileAttributes) attributes;
        Set<PosixFilePermission> permissions = posix.permissions();
        return posix.owner().equals(owner) && !permissions.contains(PosixFilePermission.GROUP_WRITE)
                && !permissions.contains(PosixFilePermission.OTHERS_WRITE);
    }

    @Override
    public void rename(String from, String to) throws IOException {
        opened.move(Paths.get(from), opened, Paths.get(to));
    }

    @Override
    public void delete(String name) throws IOException {
        opened.deleteFile(Paths.get(name));
    }

    @Override
    public List<String> names() throws IOException {
        List<String> names = new ArrayList<>();
        try (DirectoryStream<Path> entries = opened.newDirectoryStream(Paths.get("."), NOFOLLOW_LINKS)) {
            for (Path entry : entries)
                names.add(entry.getFileName().toString());
        }
        return names;
    }

    @Override
    public Closeable pin(String name) {
        return NOTHING_HELD;
    }

    @Override
    public boolean mayHoldBriefly() {
        return false;
    }

    @Override
    public void close() {
        try {
            if (parent != null) {
                deleteOwnFiles();
                parent.deleteDirectory(path.getFileName());
            }
        } catch (IOException e) {
            // What can't be removed stays.
        } finally {
            PrivateFolder.closeQuietly(opened);
            PrivateFolder.closeQuietly(parent);
        }
    }
}
