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
import java.nio.file.InvalidPathException;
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
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.DosFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileAttributeView;
import java.nio.file.attribute.FileOwnerAttributeView;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserDefinedFileAttributeView;
import java.nio.file.attribute.UserPrincipal;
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
 * refused, names without {@code <>"|?*}, owners and access lists as
 * {@link WindowsLikeSecurity} models them (the accounts a JVM runs as,
 * inheritance, access checks on what this JVM does, the real mode following
 * the list), the read-only attribute (a read-only file is neither deleted
 * nor replaced nor written), and files that can't be let go of. A file that
 * a process has mapped (a loaded library, found in /proc/[pid]/maps) or that
 * this JVM opened without sharing delete (ExtendedOpenOption.NOSHARE_DELETE)
 * can't be deleted, renamed or replaced; one opened without sharing write
 * can't be opened for writing; one deleted while this JVM has it open stays,
 * refusing every access, until its last handle closes (older Windows,
 * volumes without POSIX delete). Test properties add:
 * {@code ornwick.test.windows.account=<kind>}, the account the JVM runs as;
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
    // Whom this JVM runs as, and how often reading a file's owner or list
    // was refused, by the platform's absolute path.
    private final WindowsLikeSecurity.Account account;
    private final UserPrincipalLookupService lookup;
    private final Map<String, Integer> refusals = new HashMap<>();

    public WindowsLikeFileSystemProvider(FileSystemProvider platform) {
        this.platform = platform;
        FileSystem platformFiles = platform.getFileSystem(URI.create("file:///"));
        this.fileSystem = new WindowsLikeFileSystem(platformFiles);
        int uid = WindowsLikeSecurity.realUid(platformFiles);
        String realName = System.getProperty("user.name");
        this.account = WindowsLikeSecurity.account(System.getProperty(WindowsLikeSecurity.ACCOUNT_PROPERTY, "user"),
                uid, realName);
        this.lookup = WindowsLikeSecurity.lookupService(account, uid, realName);
        if (account.userName != null)
            System.setProperty("user.name", account.userName);
    }

    /** The account this JVM runs as. */
    WindowsLikeSecurity.Account account() {
        return account;
    }

    /** How often reading path's owner or access list was refused. */
    synchronized int refusals(Path path) {
        Integer count = refusals.get(key(unwrap(path)));
        return count == null ? 0 : count;
    }

    /** Gives path (of this file system) owner and acl, all explicit, as another account or a test sets them. */
    void describe(Path path, WindowsLikeSecurity.Sid owner, List<AclEntry> acl) throws IOException {
        List<WindowsLikeSecurity.Ace> dacl = new ArrayList<>();
        for (AclEntry entry : acl)
            dacl.add(new WindowsLikeSecurity.Ace(entry, false));
        WindowsLikeSecurity.write(unwrap(path), new WindowsLikeSecurity.Descriptor(owner, dacl), account);
    }

    /** Sets folder's list and gives every file below it again what it inherits, as Explorer or icacls do. */
    void setAndPropagate(Path folder, List<AclEntry> acl) throws IOException {
        WindowsLikeSecurity.setAndPropagate(unwrap(folder), acl, account);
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
        List<AclEntry> explicit = explicitAcl(attrs);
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
            boolean existed = Files.exists(real, LinkOption.NOFOLLOW_LINKS);
            boolean creating = !existed
                    && (passed.contains(StandardOpenOption.CREATE) || passed.contains(StandardOpenOption.CREATE_NEW));
            if (writing && existed && mapped(real))
                throw new AccessDeniedException(real.toString());
            if (creating)
                require(parent(real), AclEntryPermission.ADD_FILE);
            else if (existed && !passed.contains(StandardOpenOption.CREATE_NEW)) {
                if (writing && readOnly(real))
                    throw new AccessDeniedException(real.toString(), null, "read-only");
                require(real, writing ? AclEntryPermission.WRITE_DATA : AclEntryPermission.READ_DATA);
            }
            Handle handle = new Handle(key, platform.newByteChannel(real, passed, attrs), writing, shareWrite, shareDelete);
            handles(key).add(handle);
            if (creating)
                describeCreated(real, explicit, false);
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
        Path real = unwrap(dir);
        List<AclEntry> explicit = explicitAcl(attrs);
        attrs = platformAttributes(true, attrs);
        synchronized (this) {
            refuseIfPending(key(real));
            if (!Files.exists(real, LinkOption.NOFOLLOW_LINKS))
                require(parent(real), AclEntryPermission.ADD_SUBDIRECTORY);
            platform.createDirectory(real, attrs);
            describeCreated(real, explicit, true);
        }
    }

    @Override
    public void delete(Path path) throws IOException {
        Path real = unwrap(path);
        synchronized (this) {
            String key = key(real);
            refuseIfPending(key);
            refuseIfHeld(real, key);
            requireDelete(real);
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
            requireDelete(from);
            require(parent(to), Files.isDirectory(from, LinkOption.NOFOLLOW_LINKS) ? AclEntryPermission.ADD_SUBDIRECTORY
                    : AclEntryPermission.ADD_FILE);
            if (Files.exists(to, LinkOption.NOFOLLOW_LINKS)) {
                // MoveFileEx replaces a file, never a folder.
                if (Files.isDirectory(to, LinkOption.NOFOLLOW_LINKS))
                    throw new AccessDeniedException(to.toString());
                refuseIfHeld(to, key(to));
                requireDelete(to);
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
        if (type == AclFileAttributeView.class || type == FileOwnerAttributeView.class)
            return type.cast(new ModelledAclView(unwrap(path), options));
        if (PosixFileAttributeView.class.isAssignableFrom(type) || UserDefinedFileAttributeView.class.isAssignableFrom(type))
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
        // Linux keeps DOS attributes in extended attributes, which a link
        // has none of; Windows gives a link's.
        if (DosFileAttributes.class.isAssignableFrom(type) && Arrays.asList(options).contains(LinkOption.NOFOLLOW_LINKS)
                && Files.isSymbolicLink(real))
            return type.cast(new LinksDosAttributes(platform.readAttributes(real, BasicFileAttributes.class, options)));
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
        if (attribute.startsWith("acl:") || attribute.startsWith("owner:"))
            throw new UnsupportedOperationException("set '" + attribute + "' through the view");
        synchronized (this) {
            require(unwrap(path), AclEntryPermission.WRITE_ATTRIBUTES);
        }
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

    // The real file is made for its owner alone; its mode then follows
    // the list it gets (WindowsLikeSecurity).
    private static FileAttribute<?>[] platformAttributes(boolean folder, FileAttribute<?>... attrs) {
        for (FileAttribute<?> attr : attrs) {
            if (!attr.name().equals("acl:acl"))
                throw new UnsupportedOperationException("'" + attr.name() + "' not supported as initial attribute");
        }
        return new FileAttribute<?>[] {
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString(folder ? "rwx------" : "rw-------"))};
    }

    // The entries of an acl:acl attribute (the last one, as the JDK takes it).
    @SuppressWarnings("unchecked")
    private static List<AclEntry> explicitAcl(FileAttribute<?>... attrs) {
        List<AclEntry> acl = Collections.emptyList();
        for (FileAttribute<?> attr : attrs) {
            if (attr.name().equals("acl:acl"))
                acl = ofSids((List<AclEntry>) attr.value());
        }
        return acl;
    }

    // A copy of acl, whose principals must be this file system's.
    private static List<AclEntry> ofSids(List<AclEntry> acl) {
        for (AclEntry entry : acl) {
            if (!(entry.principal() instanceof WindowsLikeSecurity.Sid))
                throw new ProviderMismatchException();
        }
        return new ArrayList<>(acl);
    }

    private void describeCreated(Path real, List<AclEntry> explicit, boolean folder) throws IOException {
        WindowsLikeSecurity.Descriptor parent = WindowsLikeSecurity.read(parent(real));
        WindowsLikeSecurity.write(real, WindowsLikeSecurity.created(parent, explicit, folder, account), account);
    }

    private static Path parent(Path real) {
        return real.toAbsolutePath().getParent();
    }

    // Refused, as Windows refuses what the list doesn't allow this account.
    private void require(Path real, AclEntryPermission right) throws IOException {
        if (!WindowsLikeSecurity.read(real).allows(account, right))
            throw new AccessDeniedException(real.toString());
    }

    // A read-only file is never deleted or replaced; otherwise its list or
    // its folder's must let this account delete it.
    private void requireDelete(Path real) throws IOException {
        if (readOnly(real))
            throw new AccessDeniedException(real.toString(), null, "read-only");
        if (!WindowsLikeSecurity.read(real).allows(account, AclEntryPermission.DELETE))
            require(parent(real), AclEntryPermission.DELETE_CHILD);
    }

    private static boolean readOnly(Path real) throws IOException {
        if (Files.isSymbolicLink(real) || !Files.exists(real, LinkOption.NOFOLLOW_LINKS))
            return false;
        return Files.readAttributes(real, DosFileAttributes.class, LinkOption.NOFOLLOW_LINKS).isReadOnly();
    }

    /** A file's owner and list as the model keeps them, read and set as the JDK's view does. */
    private final class ModelledAclView implements AclFileAttributeView {
        private final Path real;

        ModelledAclView(Path real, LinkOption... options) {
            this.real = Arrays.asList(options).contains(LinkOption.NOFOLLOW_LINKS) ? real : followed(real);
        }

        @Override
        public String name() {
            return "acl";
        }

        @Override
        public UserPrincipal getOwner() throws IOException {
            return readable().owner;
        }

        @Override
        public void setOwner(UserPrincipal owner) throws IOException {
            synchronized (WindowsLikeFileSystemProvider.this) {
                WindowsLikeSecurity.Descriptor now = WindowsLikeSecurity.read(real);
                // Without SeRestorePrivilege, only to a SID of the token's.
                if (!account.sids.contains(owner) || !now.allows(account, AclEntryPermission.WRITE_OWNER))
                    throw new AccessDeniedException(real.toString());
                WindowsLikeSecurity.write(real, new WindowsLikeSecurity.Descriptor((WindowsLikeSecurity.Sid) owner,
                        now.dacl), account);
            }
        }

        @Override
        public List<AclEntry> getAcl() throws IOException {
            return readable().acl();
        }

        @Override
        public void setAcl(List<AclEntry> acl) throws IOException {
            synchronized (WindowsLikeFileSystemProvider.this) {
                require(real, AclEntryPermission.WRITE_ACL);
                WindowsLikeSecurity.Descriptor now = WindowsLikeSecurity.read(real);
                List<WindowsLikeSecurity.Ace> dacl = new ArrayList<>();
                for (AclEntry entry : ofSids(acl))
                    dacl.add(new WindowsLikeSecurity.Ace(entry, false));
                WindowsLikeSecurity.write(real, new WindowsLikeSecurity.Descriptor(now.owner, dacl), account);
            }
        }

        private WindowsLikeSecurity.Descriptor readable() throws IOException {
            synchronized (WindowsLikeFileSystemProvider.this) {
                String key = key(real);
                refuseIfPending(key);
                WindowsLikeSecurity.Descriptor descriptor = WindowsLikeSecurity.read(real);
                if (!descriptor.allows(account, AclEntryPermission.READ_ACL)) {
                    Integer count = refusals.get(key);
                    refusals.put(key, count == null ? 1 : count + 1);
                    throw new AccessDeniedException(real.toString());
                }
                return descriptor;
            }
        }
    }

    /** A link's attributes, none of the DOS ones set. */
    private static final class LinksDosAttributes implements DosFileAttributes {
        private final BasicFileAttributes link;

        LinksDosAttributes(BasicFileAttributes link) {
            this.link = link;
        }

        @Override
        public boolean isReadOnly() {
            return false;
        }

        @Override
        public boolean isHidden() {
            return false;
        }

        @Override
        public boolean isArchive() {
            return false;
        }

        @Override
        public boolean isSystem() {
            return false;
        }

        @Override
        public FileTime lastModifiedTime() {
            return link.lastModifiedTime();
        }

        @Override
        public FileTime lastAccessTime() {
            return link.lastAccessTime();
        }

        @Override
        public FileTime creationTime() {
            return link.creationTime();
        }

        @Override
        public boolean isRegularFile() {
            return link.isRegularFile();
        }

        @Override
        public boolean isDirectory() {
            return link.isDirectory();
        }

        @Override
        public boolean isSymbolicLink() {
            return link.isSymbolicLink();
        }

        @Override
        public boolean isOther() {
            return link.isOther();
        }

        @Override
        public long size() {
            return link.size();
        }

        @Override
        public Object fileKey() {
            return link.fileKey();
        }
    }

    private static Path followed(Path real) {
        try {
            return real.toRealPath();
        } catch (IOException e) {
            return real;
        }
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
            return Collections.unmodifiableSet(new HashSet<>(Arrays.asList("basic", "dos", "owner", "acl")));
        }

        // Windows takes none of <>"|?* in a name.
        @Override
        public Path getPath(String first, String... more) {
            StringBuilder joined = new StringBuilder(first);
            for (String each : more)
                joined.append('/').append(each);
            for (int i = 0; i < joined.length(); i++) {
                if ("<>\"|?*".indexOf(joined.charAt(i)) >= 0)
                    throw new InvalidPathException(joined.toString(), "Illegal char <" + joined.charAt(i) + ">", i);
            }
            return wrap(platform.getPath(first, more));
        }

        @Override
        public PathMatcher getPathMatcher(String syntaxAndPattern) {
            PathMatcher matcher = platform.getPathMatcher(syntaxAndPattern);
            return path -> matcher.matches(unwrap(path));
        }

        @Override
        public UserPrincipalLookupService getUserPrincipalLookupService() {
            return lookup;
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
