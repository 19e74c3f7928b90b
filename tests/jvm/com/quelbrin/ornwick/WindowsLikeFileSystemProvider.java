package com.quelbrin.ornwick;

import java.io.File;
import java.io.IOException;
import java.net.URI;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.AccessMode;
import java.nio.file.CopyOption;
import java.nio.file.DirectoryStream;
import java.nio.file.FileStore;
import java.nio.file.FileSystem;
import java.nio.file.FileSystemAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.PathMatcher;
import java.nio.file.ProviderMismatchException;
import java.nio.file.StandardOpenOption;
import java.nio.file.WatchEvent;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileAttributeView;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.nio.file.spi.FileSystemProvider;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.HashSet;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The platform's file system as the loader would find Windows': no posix or
 * unix attribute views, no SecureDirectoryStream, POSIX initial attributes
 * refused, access lists, and files that can't be let go of. An access list
 * given to a new folder or file stands as the mode nearest it: one that
 * allows this user alone makes it rwx------ (a file rw-------), which keeps
 * others out of what is made in the folder as the list's inheritance does;
 * any other is refused, not being faked. A file that a process has
 * mapped (a loaded library, found in /proc/[pid]/maps) or that this JVM
 * opened without sharing delete (ExtendedOpenOption.NOSHARE_DELETE) can't be
 * deleted, renamed or replaced; one opened without sharing write can't be
 * opened for writing; one deleted while this JVM has it open stays, refusing
 * every access, until its last handle closes (older Windows, volumes without
 * POSIX delete). Test properties add:
 * {@code ornwick.test.windows.antivirus=<ms>}, a file just written that
 * can't be renamed or deleted for that long, as a scanner holds it; and
 * {@code ornwick.test.windows.oldCreateDirectories=true},
 * Files.createDirectories as JDK 8, 11 and 17.0.0 to 17.0.13 have it, which
 * refuses a link to a folder.
 *
 * <p>Installed with {@code -Djava.nio.file.spi.DefaultFileSystemProvider=}
 * this class, or made over the platform's provider in a test.
 */
public final class WindowsLikeFileSystemProvider extends FileSystemProvider {
    private static final String SHARING_VIOLATION =
            "The process cannot access the file because it is being used by another process.";

    private final FileSystemProvider platform;
    private final WindowsLikeFileSystem fileSystem;
    private final long antivirusMillis = Long.getLong("ornwick.test.windows.antivirus", 0);
    private final boolean oldCreateDirectories = Boolean.getBoolean("ornwick.test.windows.oldCreateDirectories");
    // By the platform's absolute path: this JVM's open handles, files
    // waiting for their last handle to go, and when a scanner lets go.
    private final Map<String, List<Handle>> open = new HashMap<>();
    private final Set<String> deletePending = new HashSet<>();
    private final Map<String, Long> scannedUntil = new HashMap<>();

    public WindowsLikeFileSystemProvider(FileSystemProvider platform) {
        this.platform = platform;
        this.fileSystem = new WindowsLikeFileSystem(platform.getFileSystem(URI.create("file:///")));
    }

    /** The file system's path for a path of the platform's. */
    Path wrap(Path path) {
        return new WindowsLikePath(fileSystem, path);
    }

    @Override
    public String getScheme() {
        return "file";
    }

    @Override
    public FileSystem newFileSystem(URI uri, Map<String, ?> env) {
        throw new FileSystemAlreadyExistsException();
    }

    @Override
    public FileSystem getFileSystem(URI uri) {
        return fileSystem;
    }

    @Override
    public Path getPath(URI uri) {
        return wrap(platform.getPath(uri));
    }

    @Override
    public SeekableByteChannel newByteChannel(Path path, Set<? extends OpenOption> options, FileAttribute<?>... attrs)
            throws IOException {
        Path real = unwrap(path);
        attrs = platformAttributes(false, attrs);
        Set<OpenOption> passed = new HashSet<>();
        boolean shareWrite = true;
        boolean shareDelete = true;
        for (OpenOption option : options) {
            if (option.toString().equals("NOSHARE_WRITE"))
                shareWrite = false;
            else if (option.toString().equals("NOSHARE_DELETE"))
                shareDelete = false;
            else if (!option.toString().startsWith("NOSHARE_"))
                passed.add(option);
        }
        boolean writing = passed.contains(StandardOpenOption.WRITE) || passed.contains(StandardOpenOption.APPEND);
        synchronized (this) {
            String key = key(real);
            refuseIfPending(key);
            for (Handle handle : handles(key)) {
                if ((writing && !handle.shareWrite) || (!shareWrite && handle.writing))
                    throw new FileSystemException(real.toString(), null, SHARING_VIOLATION);
            }
            if (writing && Files.exists(real, LinkOption.NOFOLLOW_LINKS) && mapped(real))
                throw new AccessDeniedException(real.toString());
            Handle handle = new Handle(key, platform.newByteChannel(real, passed, attrs), writing, shareWrite, shareDelete);
            handles(key).add(handle);
            return handle;
        }
    }

    @Override
    public DirectoryStream<Path> newDirectoryStream(Path dir, DirectoryStream.Filter<? super Path> filter)
            throws IOException {
        final DirectoryStream<Path> entries = platform.newDirectoryStream(unwrap(dir), entry -> filter.accept(wrap(entry)));
        return new DirectoryStream<Path>() {
            @Override
            public Iterator<Path> iterator() {
                final Iterator<Path> each = entries.iterator();
                return new Iterator<Path>() {
                    @Override
                    public boolean hasNext() {
                        return each.hasNext();
                    }

                    @Override
                    public Path next() {
                        return wrap(each.next());
                    }
                };
            }

            @Override
            public void close() throws IOException {
                entries.close();
            }
        };
    }

    @Override
    public void createDirectory(Path dir, FileAttribute<?>... attrs) throws IOException {
        attrs = platformAttributes(true, attrs);
        synchronized (this) {
            refuseIfPending(key(unwrap(dir)));
        }
        platform.createDirectory(unwrap(dir), attrs);
    }

    @Override
    public void delete(Path path) throws IOException {
        Path real = unwrap(path);
        synchronized (this) {
            String key = key(real);
            refuseIfPending(key);
            refuseIfHeld(real, key);
            if (!handles(key).isEmpty()) {
                if (!Files.exists(real, LinkOption.NOFOLLOW_LINKS))
                    throw new NoSuchFileException(real.toString());
                deletePending.add(key);
                return;
            }
        }
        platform.delete(real);
    }

    @Override
    public void copy(Path source, Path target, CopyOption... options) throws IOException {
        synchronized (this) {
            refuseIfHeld(unwrap(target), key(unwrap(target)));
        }
        platform.copy(unwrap(source), unwrap(target), options);
    }

    @Override
    public void move(Path source, Path target, CopyOption... options) throws IOException {
        Path from = unwrap(source);
        Path to = unwrap(target);
        synchronized (this) {
            refuseIfPending(key(from));
            refuseIfPending(key(to));
            refuseIfHeld(from, key(from));
            if (Files.exists(to, LinkOption.NOFOLLOW_LINKS)) {
                // MoveFileEx replaces a file, never a folder.
                if (Files.isDirectory(to, LinkOption.NOFOLLOW_LINKS))
                    throw new AccessDeniedException(to.toString());
                refuseIfHeld(to, key(to));
            }
            platform.move(from, to, options);
        }
    }

    @Override
    public boolean isSameFile(Path path, Path path2) throws IOException {
        return platform.isSameFile(unwrap(path), unwrap(path2));
    }

    @Override
    public boolean isHidden(Path path) throws IOException {
        return platform.isHidden(unwrap(path));
    }

    @Override
    public FileStore getFileStore(Path path) throws IOException {
        return platform.getFileStore(unwrap(path));
    }

    @Override
    public void checkAccess(Path path, AccessMode... modes) throws IOException {
        synchronized (this) {
            refuseIfPending(key(unwrap(path)));
        }
        platform.checkAccess(unwrap(path), modes);
    }

    @Override
    public <V extends FileAttributeView> V getFileAttributeView(Path path, Class<V> type, LinkOption... options) {
        if (PosixFileAttributeView.class.isAssignableFrom(type))
            return null;
        return platform.getFileAttributeView(unwrap(path), type, options);
    }

    @Override
    public <A extends BasicFileAttributes> A readAttributes(Path path, Class<A> type, LinkOption... options)
            throws IOException {
        if (PosixFileAttributes.class.isAssignableFrom(type))
            throw new UnsupportedOperationException("no posix attributes on this file system");
        Path real = unwrap(path);
        synchronized (this) {
            refuseIfPending(key(real));
        }
        if (oldCreateDirectories && calledFrom("createAndCheckIsDirectory"))
            options = new LinkOption[] {LinkOption.NOFOLLOW_LINKS};
        return platform.readAttributes(real, type, options);
    }

    @Override
    public Map<String, Object> readAttributes(Path path, String attributes, LinkOption... options) throws IOException {
        noPosixView(attributes);
        synchronized (this) {
            refuseIfPending(key(unwrap(path)));
        }
        return platform.readAttributes(unwrap(path), attributes, options);
    }

    @Override
    public void setAttribute(Path path, String attribute, Object value, LinkOption... options) throws IOException {
        noPosixView(attribute);
        platform.setAttribute(unwrap(path), attribute, value, options);
    }

    @Override
    public void createSymbolicLink(Path link, Path target, FileAttribute<?>... attrs) throws IOException {
        platform.createSymbolicLink(unwrap(link), target instanceof WindowsLikePath ? unwrap(target) : target, attrs);
    }

    @Override
    public Path readSymbolicLink(Path link) throws IOException {
        return wrap(platform.readSymbolicLink(unwrap(link)));
    }

    private static Path unwrap(Path path) {
        if (!(path instanceof WindowsLikePath))
            throw new ProviderMismatchException();
        return ((WindowsLikePath) path).platform;
    }

    private static String key(Path real) {
        return real.toAbsolutePath().normalize().toString();
    }

    private List<Handle> handles(String key) {
        List<Handle> handles = open.get(key);
        if (handles == null) {
            handles = new ArrayList<>();
            open.put(key, handles);
        }
        return handles;
    }

    private void refuseIfPending(String key) throws AccessDeniedException {
        if (deletePending.contains(key))
            throw new AccessDeniedException(key);
    }

    // What keeps Windows from deleting, renaming or replacing a file.
    private void refuseIfHeld(Path real, String key) throws IOException {
        for (Handle handle : handles(key)) {
            if (!handle.shareDelete)
                throw new FileSystemException(real.toString(), null, SHARING_VIOLATION);
        }
        Long until = scannedUntil.get(key);
        if (until != null && System.currentTimeMillis() < until)
            throw new AccessDeniedException(real.toString(), null, "held by a scanner");
        if (Files.isRegularFile(real, LinkOption.NOFOLLOW_LINKS) && mapped(real))
            throw new AccessDeniedException(real.toString(), null, "mapped by a process");
    }

    // Whether any process this user can see has the file mapped.
    private static boolean mapped(Path real) throws IOException {
        FileSystem files = real.getFileSystem();
        String inode = " " + Files.getAttribute(real, "unix:ino", LinkOption.NOFOLLOW_LINKS) + " ";
        File[] processes = new File("/proc").listFiles((folder, name) -> name.matches("[0-9]+"));
        for (File process : processes == null ? new File[0] : processes) {
            byte[] maps;
            try {
                maps = Files.readAllBytes(files.getPath(process.getPath(), "maps"));
            } catch (IOException e) {
                continue;
            }
            for (String line : new String(maps, StandardCharsets.UTF_8).split("\n")) {
                String[] fields = line.trim().split("\\s+", 6);
                if (fields.length == 6 && (" " + fields[4] + " ").equals(inode) && fields[5].startsWith("/")
                        && new File(fields[5]).exists() && Files.isSameFile(files.getPath(fields[5]), real))
                    return true;
            }
        }
        return false;
    }

    private static boolean calledFrom(String method) {
        for (StackTraceElement frame : new Throwable().getStackTrace()) {
            if (frame.getClassName().equals("java.nio.file.Files") && frame.getMethodName().equals(method))
                return true;
        }
        return false;
    }

    private static FileAttribute<?>[] platformAttributes(boolean folder, FileAttribute<?>... attrs) {
        FileAttribute<?>[] passed = attrs.clone();
        for (int i = 0; i < attrs.length; i++) {
            String name = attrs[i].name();
            if (name.equals("acl:acl") && ofThisUserAlone((List<?>) attrs[i].value()))
                passed[i] = PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString(folder ? "rwx------" : "rw-------"));
            else if (!name.startsWith("basic:") && !name.startsWith("dos:"))
                throw new UnsupportedOperationException("'" + name + "' not supported as initial attribute"
                        + (name.equals("acl:acl") ? " unless it allows this user alone" : ""));
        }
        return passed;
    }

    private static boolean ofThisUserAlone(List<?> acl) {
        for (Object each : acl) {
            AclEntry entry = (AclEntry) each;
            if (entry.type() != AclEntryType.ALLOW || !entry.principal().getName().equals(System.getProperty("user.name")))
                return false;
        }
        return !acl.isEmpty();
    }

    private static void noPosixView(String attributes) {
        if (attributes.startsWith("posix:") || attributes.startsWith("unix:"))
            throw new UnsupportedOperationException("View '" + attributes.substring(0, attributes.indexOf(':'))
                    + "' not available");
    }

    /** An open file: what it was opened for, and what it lets others do. */
    private final class Handle implements SeekableByteChannel {
        private final String key;
        private final SeekableByteChannel channel;
        final boolean writing;
        final boolean shareWrite;
        final boolean shareDelete;

        Handle(String key, SeekableByteChannel channel, boolean writing, boolean shareWrite, boolean shareDelete) {
            this.key = key;
            this.channel = channel;
            this.writing = writing;
            this.shareWrite = shareWrite;
            this.shareDelete = shareDelete;
        }

        @Override
        public int read(ByteBuffer dst) throws IOException {
            return channel.read(dst);
        }

        @Override
        public int write(ByteBuffer src) throws IOException {
            return channel.write(src);
        }

        @Override
        public long position() throws IOException {
            return channel.position();
        }

        @Override
        public SeekableByteChannel position(long newPosition) throws IOException {
            channel.position(newPosition);
            return this;
        }

        @Override
        public long size() throws IOException {
            return channel.size();
        }

        @Override
        public SeekableByteChannel truncate(long size) throws IOException {
            channel.truncate(size);
            return this;
        }

        @Override
        public boolean isOpen() {
            return channel.isOpen();
        }

        @Override
        public void close() throws IOException {
            synchronized (WindowsLikeFileSystemProvider.this) {
                if (!channel.isOpen())
                    return;
                channel.close();
                List<Handle> handles = handles(key);
                handles.remove(this);
                if (writing && antivirusMillis > 0)
                    scannedUntil.put(key, System.currentTimeMillis() + antivirusMillis);
                if (handles.isEmpty() && deletePending.remove(key))
                    platform.delete(fileSystem.platform.getPath(key));
            }
        }
    }

    private final class WindowsLikeFileSystem extends FileSystem {
        private final FileSystem platform;

        WindowsLikeFileSystem(FileSystem platform) {
            this.platform = platform;
        }

        @Override
        public FileSystemProvider provider() {
            return WindowsLikeFileSystemProvider.this;
        }

        @Override
        public void close() {
            throw new UnsupportedOperationException();
        }

        @Override
        public boolean isOpen() {
            return true;
        }

        @Override
        public boolean isReadOnly() {
            return false;
        }

        @Override
        public String getSeparator() {
            return platform.getSeparator();
        }

        @Override
        public Iterable<Path> getRootDirectories() {
            List<Path> roots = new ArrayList<>();
            for (Path root : platform.getRootDirectories())
                roots.add(wrap(root));
            return roots;
        }

        @Override
        public Iterable<FileStore> getFileStores() {
            return platform.getFileStores();
        }

        @Override
        public Set<String> supportedFileAttributeViews() {
            return Collections.unmodifiableSet(new HashSet<>(Arrays.asList("basic", "owner", "acl")));
        }

        @Override
        public Path getPath(String first, String... more) {
            return wrap(platform.getPath(first, more));
        }

        @Override
        public PathMatcher getPathMatcher(String syntaxAndPattern) {
            PathMatcher matcher = platform.getPathMatcher(syntaxAndPattern);
            return path -> matcher.matches(unwrap(path));
        }

        @Override
        public UserPrincipalLookupService getUserPrincipalLookupService() {
            return platform.getUserPrincipalLookupService();
        }

        @Override
        public WatchService newWatchService() {
            throw new UnsupportedOperationException();
        }
    }

    private static final class WindowsLikePath implements Path {
        private final WindowsLikeFileSystem fileSystem;
        final Path platform;

        WindowsLikePath(WindowsLikeFileSystem fileSystem, Path platform) {
            this.fileSystem = fileSystem;
            this.platform = platform;
        }

        private Path wrapped(Path path) {
            return path == null ? null : new WindowsLikePath(fileSystem, path);
        }

        @Override
        public FileSystem getFileSystem() {
            return fileSystem;
        }

        @Override
        public boolean isAbsolute() {
            return platform.isAbsolute();
        }

        @Override
        public Path getRoot() {
            return wrapped(platform.getRoot());
        }

        @Override
        public Path getFileName() {
            return wrapped(platform.getFileName());
        }

        @Override
        public Path getParent() {
            return wrapped(platform.getParent());
        }

        @Override
        public int getNameCount() {
            return platform.getNameCount();
        }

        @Override
        public Path getName(int index) {
            return wrapped(platform.getName(index));
        }

        @Override
        public Path subpath(int beginIndex, int endIndex) {
            return wrapped(platform.subpath(beginIndex, endIndex));
        }

        @Override
        public boolean startsWith(Path other) {
            return other instanceof WindowsLikePath && platform.startsWith(unwrap(other));
        }

        @Override
        public boolean startsWith(String other) {
            return platform.startsWith(other);
        }

        @Override
        public boolean endsWith(Path other) {
            return other instanceof WindowsLikePath && platform.endsWith(unwrap(other));
        }

        @Override
        public boolean endsWith(String other) {
            return platform.endsWith(other);
        }

        @Override
        public Path normalize() {
            return wrapped(platform.normalize());
        }

        @Override
        public Path resolve(Path other) {
            return wrapped(platform.resolve(unwrap(other)));
        }

        @Override
        public Path resolve(String other) {
            return wrapped(platform.resolve(other));
        }

        @Override
        public Path resolveSibling(Path other) {
            return wrapped(platform.resolveSibling(unwrap(other)));
        }

        @Override
        public Path resolveSibling(String other) {
            return wrapped(platform.resolveSibling(other));
        }

        @Override
        public Path relativize(Path other) {
            return wrapped(platform.relativize(unwrap(other)));
        }

        @Override
        public URI toUri() {
            return platform.toUri();
        }

        @Override
        public Path toAbsolutePath() {
            return wrapped(platform.toAbsolutePath());
        }

        @Override
        public Path toRealPath(LinkOption... options) throws IOException {
            return wrapped(platform.toRealPath(options));
        }

        @Override
        public File toFile() {
            return new File(toString());
        }

        @Override
        public WatchKey register(WatchService watcher, WatchEvent.Kind<?>[] events, WatchEvent.Modifier... modifiers) {
            throw new UnsupportedOperationException();
        }

        @Override
        public WatchKey register(WatchService watcher, WatchEvent.Kind<?>... events) {
            throw new UnsupportedOperationException();
        }

        @Override
        public Iterator<Path> iterator() {
            List<Path> names = new ArrayList<>();
            for (Path name : platform)
                names.add(wrapped(name));
            return names.iterator();
        }

        @Override
        public int compareTo(Path other) {
            return platform.compareTo(unwrap(other));
        }

        @Override
        public boolean equals(Object other) {
            return other instanceof WindowsLikePath && platform.equals(((WindowsLikePath) other).platform);
        }

        @Override
        public int hashCode() {
            return platform.hashCode();
        }

        @Override
        public String toString() {
            return platform.toString();
        }
    }
}
