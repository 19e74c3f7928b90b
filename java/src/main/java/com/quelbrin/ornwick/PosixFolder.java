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
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * A private folder on Linux: everything in it is made, read, renamed and
 * deleted relative to the folder that was opened, and never through a link;
 * a file in it is loaded by its path, and its owner read by its path, held
 * to the file seen through the folder by its key, which is sound because
 * {@link PosixFolders} opened it only once no other user could rename or
 * replace it or anything above it.
 */
final class PosixFolder implements PrivateFolder {
    private static final Set<OpenOption> OPEN = new HashSet<OpenOption>(Arrays.asList(READ, NOFOLLOW_LINKS));
    // The view through the folder gives a file's owner only with the owner's
    // name, which NSS looks up (where users come from LDAP, a round trip to
    // the directory on every start). So the owner's uid is read by path and
    // held to the file seen through the folder by its key, looked at again
    // this many times at most when the file was replaced in between. Only
    // this user's JVMs and class loaders can replace a file in the folder,
    // each at most once as they start, so a bound above how many start at
    // once into a new folder lets every one of them see past the others.
    private static final int OWNER_LOOKS = 16;

    private final Path path;
    private final SecureDirectoryStream<Path> opened;
    // Whose the folder is: the process's user, as PosixFolders found it.
    private final int uid;
    // For a folder made for this run alone: the folder it is in, else null.
    private final SecureDirectoryStream<Path> parent;

    private PosixFolder(Path path, SecureDirectoryStream<Path> opened, int uid, SecureDirectoryStream<Path> parent) {
        this.path = path;
        this.opened = opened;
        this.uid = uid;
        this.parent = parent;
    }

    /**
     * The folder at path, opened as opened, which PosixFolders found to be
     * uid's; parent is what it was made in for this run alone, else null.
     */
    static PosixFolder open(Path path, SecureDirectoryStream<Path> opened, int uid,
            SecureDirectoryStream<Path> parent) {
        return new PosixFolder(path, opened, uid, parent);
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
    public boolean isOwnFile(String name, BasicFileAttributes attributes) throws IOException {
        BasicFileAttributes looked = attributes;
        for (int look = 1; looked != null && isPrivateFile(looked); look++) {
            Map<String, Object> byPath;
            try {
                byPath = Files.readAttributes(file(name), "unix:uid,mode,fileKey", NOFOLLOW_LINKS);
            } catch (NoSuchFileException e) {
                return false;
            }
            if (looked.fileKey().equals(byPath.get("fileKey"))) {
                int owner = (Integer) byPath.get("uid");
                return owner == uid
                        && PosixFolders.unprovenOwner(file(name), (Integer) byPath.get("mode"), owner, uid) == null;
            }
            // Replaced between the two looks, as a JVM or class loader of
            // this user's starting beside this one puts its copy in place.
            if (look == OWNER_LOOKS)
                return false;
            looked = attributes(name);
        }
        return false;
    }

    // A regular file no one but its owner may write.
    private static boolean isPrivateFile(BasicFileAttributes attributes) {
        if (!attributes.isRegularFile())
            return false;
        Set<PosixFilePermission> permissions = ((PosixFileAttributes) attributes).permissions();
        return !permissions.contains(PosixFilePermission.GROUP_WRITE)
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
    public boolean keepsLoadedCopies() {
        return false;
    }

    @Override
    public void close() {
        try {
            if (parent != null)
                removeFrom(parent);
        } finally {
            PrivateFolder.closeQuietly(opened);
            PrivateFolder.closeQuietly(parent);
        }
    }

    /** Empties the folder of this user's files and removes it from in, the folder it is in, as far as it can. */
    void removeFrom(SecureDirectoryStream<Path> in) {
        try {
            deleteOwnFiles();
            in.deleteDirectory(path.getFileName());
        } catch (IOException e) {
            // What can't be removed stays.
        }
    }
}
