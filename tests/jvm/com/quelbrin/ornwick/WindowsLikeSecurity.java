package com.quelbrin.ornwick;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.GroupPrincipal;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.UserDefinedFileAttributeView;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.nio.file.attribute.UserPrincipalNotFoundException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * Windows' security as {@link WindowsLikeFileSystemProvider} models it.
 * Principals are SIDs, equal by SID as the JDK's are. The process runs as
 * one of the accounts of {@link #account(String)} (its token: its user, the
 * owner it gives what it makes, its groups), chosen with
 * {@code -Dornwick.test.windows.account=<kind>}; {@code user.name} is set as
 * the JDK sets it from {@code USERNAME} for that account. Each file has a
 * security descriptor, an owner and an access list whose entries are
 * explicit or inherited, kept in an extended attribute of the real file; a
 * file without one (made by another local user, or by a test outside this
 * file system) is owned by its uid's account, and its list is what its mode
 * grants the owner and everyone. As on Windows, a new file or folder gets
 * its parent's inheritable entries after those it was made with: the JDK
 * can't mark a list protected, so nothing it makes is. Setting a list (the
 * JDK's SetFileSecurity) replaces it as given. The real file's mode follows
 * the list (what it grants anyone other than the owner becomes the mode's
 * "others"), so that another local user meets the list for real.
 */
final class WindowsLikeSecurity {
    static final String ACCOUNT_PROPERTY = "ornwick.test.windows.account";
    private static final String ATTRIBUTE = "ornwick.sd";

    static final Sid EVERYONE = new Group("S-1-1-0", "\\Everyone");
    static final Sid CREATOR_OWNER = new Sid("S-1-3-0", "\\CREATOR OWNER");
    static final Sid AUTHENTICATED_USERS = new Group("S-1-5-11", "NT AUTHORITY\\Authenticated Users");
    static final Sid SYSTEM = new Sid("S-1-5-18", "NT AUTHORITY\\SYSTEM");
    static final Sid LOCAL_SERVICE = new Sid("S-1-5-19", "NT AUTHORITY\\LOCAL SERVICE");
    static final Sid NETWORK_SERVICE = new Sid("S-1-5-20", "NT AUTHORITY\\NETWORK SERVICE");
    static final Sid ADMINISTRATORS = new Group("S-1-5-32-544", "BUILTIN\\Administrators");
    static final Sid USERS = new Group("S-1-5-32-545", "BUILTIN\\Users");
    static final Sid VIRTUAL_ACCOUNT = new Sid("S-1-5-80-1-2-3-4-5", "NT SERVICE\\Ornwick");
    // The machine's account in its domain, which a bare "HOST$" names.
    static final Sid COMPUTER = new Sid("S-1-5-21-5-6-7-1000", "CORP\\HOST$");
    static final String COMPUTER_USERNAME = "HOST$";
    // Local accounts by uid: the local user of that name.
    private static final String LOCAL_PREFIX = "S-1-5-21-1-2-3-";
    private static final int LOCAL_BASE = 10000;

    static final Set<AclEntryPermission> FULL = Collections.unmodifiableSet(EnumSet.allOf(AclEntryPermission.class));
    static final Set<AclEntryPermission> MODIFY = Collections.unmodifiableSet(EnumSet.complementOf(
            EnumSet.of(AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER)));
    static final Set<AclEntryPermission> READ = Collections.unmodifiableSet(EnumSet.of(AclEntryPermission.READ_DATA,
            AclEntryPermission.READ_NAMED_ATTRS, AclEntryPermission.READ_ATTRIBUTES, AclEntryPermission.READ_ACL,
            AclEntryPermission.SYNCHRONIZE));
    private static final Set<AclEntryPermission> WRITE = Collections.unmodifiableSet(EnumSet.of(
            AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA, AclEntryPermission.WRITE_NAMED_ATTRS,
            AclEntryPermission.WRITE_ATTRIBUTES));
    static final Set<AclEntryFlag> INHERITED_BY_ALL = Collections.unmodifiableSet(
            EnumSet.of(AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT));

    private WindowsLikeSecurity() {
    }

    /** A SID as a principal. */
    static class Sid implements UserPrincipal {
        final String sid;
        private final String name;

        Sid(String sid, String name) {
            this.sid = sid;
            this.name = name;
        }

        @Override
        public String getName() {
            return name;
        }

        @Override
        public boolean equals(Object other) {
            return other instanceof Sid && ((Sid) other).sid.equals(sid);
        }

        @Override
        public int hashCode() {
            return sid.hashCode();
        }

        @Override
        public String toString() {
            return name + " (" + sid + ")";
        }
    }

    static final class Group extends Sid implements GroupPrincipal {
        Group(String sid, String name) {
            super(sid, name);
        }
    }

    /** The local account of uid's, named as the platform names uid's user. */
    static Sid localAccount(int uid, String name) {
        return new Sid(LOCAL_PREFIX + (LOCAL_BASE + uid), "HOST\\" + name);
    }

    /** A process's token: its user, the owner it gives what it makes, and its groups. */
    static final class Account {
        final String kind;
        final Sid user;
        final Sid owner;
        final Set<Sid> sids;
        // USERNAME, as the JDK's user.name; null where it is the real user's name.
        final String userName;

        Account(String kind, Sid user, Sid owner, String userName, Sid... groups) {
            this.kind = kind;
            this.user = user;
            this.owner = owner;
            this.userName = userName;
            Set<Sid> all = new HashSet<>(Arrays.asList(groups));
            all.add(user);
            all.add(owner);
            all.add(EVERYONE);
            all.add(AUTHENTICATED_USERS);
            this.sids = Collections.unmodifiableSet(all);
        }
    }

    /** The kinds of account a JVM runs as. */
    static final List<String> KINDS = Collections.unmodifiableList(Arrays.asList("user", "domain-user",
            "local-system", "local-service", "network-service", "virtual-account", "elevated-administrator"));

    /** {@link #KINDS}, as a source of test arguments. */
    static List<String> kinds() {
        return KINDS;
    }

    /**
     * The account of that kind, the real user's being realUid and
     * realName: a plain user; a domain user whose name a local account
     * shares (a bare name resolves to the local one); LocalSystem, whose
     * files the Administrators group owns; LocalService; NetworkService and a
     * virtual service account, each with USERNAME the machine's name and $;
     * an elevated administrator, whose files the Administrators group owns.
     */
    static Account account(String kind, int realUid, String realName) {
        Sid local = localAccount(realUid, realName);
        switch (kind) {
        case "user":
            return new Account(kind, local, local, null, USERS);
        case "domain-user": {
            Sid domain = new Sid("S-1-5-21-5-6-7-1105", "CORP\\" + realName);
            return new Account(kind, domain, domain, null, USERS);
        }
        case "local-system":
            return new Account(kind, SYSTEM, ADMINISTRATORS, COMPUTER_USERNAME, ADMINISTRATORS);
        case "local-service":
            return new Account(kind, LOCAL_SERVICE, LOCAL_SERVICE, "LOCAL SERVICE", USERS);
        case "network-service":
            return new Account(kind, NETWORK_SERVICE, NETWORK_SERVICE, COMPUTER_USERNAME, USERS);
        case "virtual-account":
            return new Account(kind, VIRTUAL_ACCOUNT, VIRTUAL_ACCOUNT, COMPUTER_USERNAME, USERS);
        case "elevated-administrator":
            return new Account(kind, local, ADMINISTRATORS, null, USERS, ADMINISTRATORS);
        default:
            throw new IllegalArgumentException("no account of kind " + kind + "; the kinds are " + KINDS);
        }
    }

    /** Names as LookupAccountName resolves them on this machine: a bare name as a local account first. */
    static UserPrincipalLookupService lookupService(Account account, int realUid, String realName) {
        final Map<String, Sid> names = new LinkedHashMap<>();
        for (Sid sid : Arrays.asList(EVERYONE, AUTHENTICATED_USERS, SYSTEM, LOCAL_SERVICE, NETWORK_SERVICE,
                ADMINISTRATORS, USERS, VIRTUAL_ACCOUNT, COMPUTER, account.user, account.owner,
                localAccount(realUid, realName))) {
            names.put(sid.getName().toLowerCase(), sid);
            names.put(sid.getName().substring(sid.getName().indexOf('\\') + 1).toLowerCase(), sid);
        }
        // The local account shadows a domain user of the same name.
        names.put(realName.toLowerCase(), localAccount(realUid, realName));
        return new UserPrincipalLookupService() {
            @Override
            public UserPrincipal lookupPrincipalByName(String name) throws IOException {
                Sid sid = names.get(name.toLowerCase());
                if (sid == null)
                    throw new UserPrincipalNotFoundException(name);
                return sid;
            }

            @Override
            public GroupPrincipal lookupPrincipalByGroupName(String group) throws IOException {
                Sid sid = names.get(group.toLowerCase());
                if (!(sid instanceof Group))
                    throw new UserPrincipalNotFoundException(group);
                return (Group) sid;
            }
        };
    }

    /** An entry of an access list, and whether it was inherited. */
    static final class Ace {
        final AclEntry entry;
        final boolean inherited;

        Ace(AclEntry entry, boolean inherited) {
            this.entry = entry;
            this.inherited = inherited;
        }
    }

    /** A file's owner and access list. */
    static final class Descriptor {
        final Sid owner;
        final List<Ace> dacl;

        Descriptor(Sid owner, List<Ace> dacl) {
            this.owner = owner;
            this.dacl = Collections.unmodifiableList(new ArrayList<>(dacl));
        }

        List<AclEntry> acl() {
            List<AclEntry> acl = new ArrayList<>();
            for (Ace ace : dacl)
                acl.add(ace.entry);
            return acl;
        }

        /** Whether account may do right: the owner may always read and set the list. */
        boolean allows(Account account, AclEntryPermission right) {
            if ((right == AclEntryPermission.READ_ACL || right == AclEntryPermission.WRITE_ACL)
                    && account.sids.contains(owner))
                return true;
            for (Ace ace : dacl) {
                AclEntry entry = ace.entry;
                if (!entry.flags().contains(AclEntryFlag.INHERIT_ONLY) && entry.permissions().contains(right)
                        && account.sids.contains(entry.principal()))
                    return entry.type() == AclEntryType.ALLOW;
            }
            return false;
        }
    }

    static AclEntry allow(Sid who, Set<AclEntryPermission> rights, Set<AclEntryFlag> flags) {
        return AclEntry.newBuilder().setType(AclEntryType.ALLOW).setPrincipal(who).setPermissions(rights)
                .setFlags(flags).build();
    }

    /** What a file made by account in a folder whose descriptor is parent gets: explicit, then inherited. */
    static Descriptor created(Descriptor parent, List<AclEntry> explicit, boolean folder, Account account) {
        List<Ace> dacl = new ArrayList<>();
        for (AclEntry entry : explicit)
            dacl.add(new Ace(entry, false));
        dacl.addAll(inheritedFrom(parent, folder, account.owner));
        return new Descriptor(account.owner, dacl);
    }

    private static List<Ace> inheritedFrom(Descriptor parent, boolean folder, Sid owner) {
        List<Ace> inherited = new ArrayList<>();
        for (Ace ace : parent.dacl) {
            Set<AclEntryFlag> flags = ace.entry.flags();
            boolean toFiles = flags.contains(AclEntryFlag.FILE_INHERIT);
            boolean toFolders = flags.contains(AclEntryFlag.DIRECTORY_INHERIT);
            boolean once = flags.contains(AclEntryFlag.NO_PROPAGATE_INHERIT);
            Set<AclEntryFlag> childFlags;
            if (!folder && toFiles)
                childFlags = EnumSet.noneOf(AclEntryFlag.class);
            else if (folder && toFolders)
                childFlags = once ? EnumSet.noneOf(AclEntryFlag.class) : flagsWithout(flags, AclEntryFlag.INHERIT_ONLY);
            else if (folder && toFiles && !once)
                childFlags = flagsWith(flags, AclEntryFlag.INHERIT_ONLY);
            else
                continue;
            Sid who = ace.entry.principal().equals(CREATOR_OWNER) ? owner : (Sid) ace.entry.principal();
            inherited.add(new Ace(AclEntry.newBuilder(ace.entry).setPrincipal(who).setFlags(childFlags).build(), true));
        }
        return inherited;
    }

    private static Set<AclEntryFlag> flagsWithout(Set<AclEntryFlag> flags, AclEntryFlag flag) {
        Set<AclEntryFlag> copy = flags.isEmpty() ? EnumSet.noneOf(AclEntryFlag.class) : EnumSet.copyOf(flags);
        copy.remove(flag);
        return copy;
    }

    private static Set<AclEntryFlag> flagsWith(Set<AclEntryFlag> flags, AclEntryFlag flag) {
        Set<AclEntryFlag> copy = flags.isEmpty() ? EnumSet.noneOf(AclEntryFlag.class) : EnumSet.copyOf(flags);
        copy.add(flag);
        return copy;
    }

    /** The descriptor of a real file (not followed if a link). */
    static Descriptor read(Path real) throws IOException {
        boolean link = Files.isSymbolicLink(real);
        if (!link) {
            UserDefinedFileAttributeView xattrs = Files.getFileAttributeView(real, UserDefinedFileAttributeView.class,
                    NOFOLLOW_LINKS);
            if (xattrs != null && xattrs.list().contains(ATTRIBUTE)) {
                ByteBuffer bytes = ByteBuffer.allocate(xattrs.size(ATTRIBUTE));
                xattrs.read(ATTRIBUTE, bytes);
                return parse(new String(bytes.array(), 0, bytes.position(), StandardCharsets.UTF_8));
            }
        }
        PosixFileAttributes seen = Files.readAttributes(real, PosixFileAttributes.class, NOFOLLOW_LINKS);
        Sid owner = localAccount((Integer) Files.getAttribute(real, "unix:uid", NOFOLLOW_LINKS), seen.owner().getName());
        Set<AclEntryFlag> flags = seen.isDirectory() ? INHERITED_BY_ALL : EnumSet.noneOf(AclEntryFlag.class);
        List<Ace> dacl = new ArrayList<>();
        dacl.add(new Ace(allow(owner, FULL, flags), false));
        Set<AclEntryPermission> others = EnumSet.noneOf(AclEntryPermission.class);
        Set<PosixFilePermission> mode = seen.permissions();
        if (mode.contains(PosixFilePermission.OTHERS_READ))
            others.addAll(READ);
        if (mode.contains(PosixFilePermission.OTHERS_WRITE)) {
            others.addAll(WRITE);
            if (seen.isDirectory() && !sticky(real))
                others.add(AclEntryPermission.DELETE_CHILD);
        }
        if (mode.contains(PosixFilePermission.OTHERS_EXECUTE))
            others.add(AclEntryPermission.EXECUTE);
        if (!others.isEmpty())
            dacl.add(new Ace(allow(EVERYONE, others, flags), false));
        return new Descriptor(owner, dacl);
    }

    private static boolean sticky(Path real) throws IOException {
        return ((Integer) Files.getAttribute(real, "unix:mode", NOFOLLOW_LINKS) & 01000) != 0;
    }

    /** Keeps descriptor as real's, and real's mode to match it; account's own entries aren't others'. */
    static void write(Path real, Descriptor descriptor, Account account) throws IOException {
        if (Files.isSymbolicLink(real))
            throw new FileSystemException(real.toString(), null, "a link's access list is not modelled");
        UserDefinedFileAttributeView xattrs = Files.getFileAttributeView(real, UserDefinedFileAttributeView.class,
                NOFOLLOW_LINKS);
        xattrs.write(ATTRIBUTE, ByteBuffer.wrap(format(descriptor).getBytes(StandardCharsets.UTF_8)));
        boolean folder = Files.isDirectory(real, NOFOLLOW_LINKS);
        Set<PosixFilePermission> mode = EnumSet.of(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE);
        if (folder)
            mode.add(PosixFilePermission.OWNER_EXECUTE);
        for (Ace ace : descriptor.dacl) {
            AclEntry entry = ace.entry;
            Object who = entry.principal();
            if (entry.type() != AclEntryType.ALLOW || entry.flags().contains(AclEntryFlag.INHERIT_ONLY)
                    || who.equals(descriptor.owner) || who.equals(account.user) || who.equals(account.owner)
                    || who.equals(SYSTEM) || who.equals(ADMINISTRATORS))
                continue;
            Set<AclEntryPermission> rights = entry.permissions();
            if (rights.contains(AclEntryPermission.READ_DATA))
                mode.add(PosixFilePermission.OTHERS_READ);
            if (rights.contains(AclEntryPermission.WRITE_DATA) || rights.contains(AclEntryPermission.APPEND_DATA))
                mode.add(PosixFilePermission.OTHERS_WRITE);
            if (rights.contains(AclEntryPermission.EXECUTE))
                mode.add(PosixFilePermission.OTHERS_EXECUTE);
        }
        Files.setPosixFilePermissions(real, mode);
    }

    /**
     * As SetNamedSecurityInfo on a folder: its list set, and every file and
     * folder below it given again what it inherits after its own entries.
     */
    static void setAndPropagate(Path realFolder, List<AclEntry> acl, Account account) throws IOException {
        Descriptor before = read(realFolder);
        List<Ace> dacl = new ArrayList<>();
        for (AclEntry entry : acl)
            dacl.add(new Ace(entry, false));
        Descriptor set = new Descriptor(before.owner, dacl);
        write(realFolder, set, account);
        propagate(realFolder, set, account);
    }

    private static void propagate(Path realFolder, Descriptor parent, Account account) throws IOException {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(realFolder)) {
            for (Path child : entries) {
                if (Files.isSymbolicLink(child))
                    continue;
                Descriptor own = read(child);
                boolean folder = Files.isDirectory(child, NOFOLLOW_LINKS);
                List<Ace> dacl = new ArrayList<>();
                for (Ace ace : own.dacl) {
                    if (!ace.inherited)
                        dacl.add(ace);
                }
                dacl.addAll(inheritedFrom(parent, folder, own.owner));
                Descriptor now = new Descriptor(own.owner, dacl);
                write(child, now, account);
                if (folder)
                    propagate(child, now, account);
            }
        }
    }

    // One line for the owner, then one an entry: type, inherited, flags,
    // permissions, SID and name.
    private static String format(Descriptor descriptor) {
        StringBuilder text = new StringBuilder("owner ").append(descriptor.owner.sid).append(' ')
                .append(descriptor.owner instanceof Group ? "group " : "user ").append(descriptor.owner.getName())
                .append('\n');
        for (Ace ace : descriptor.dacl) {
            Sid who = (Sid) ace.entry.principal();
            text.append(ace.entry.type()).append(' ').append(ace.inherited ? 1 : 0).append(' ')
                    .append(names(ace.entry.flags())).append(' ').append(names(ace.entry.permissions())).append(' ')
                    .append(who.sid).append(' ').append(who instanceof Group ? "group " : "user ")
                    .append(who.getName()).append('\n');
        }
        return text.toString();
    }

    private static String names(Set<? extends Enum<?>> values) {
        StringBuilder names = new StringBuilder("-");
        for (Enum<?> value : values)
            names.append(',').append(value.name());
        return names.toString();
    }

    private static Descriptor parse(String text) {
        String[] lines = text.split("\n");
        String[] ownerLine = lines[0].split(" ", 4);
        Sid owner = ownerLine[2].equals("group") ? new Group(ownerLine[1], ownerLine[3]) : new Sid(ownerLine[1], ownerLine[3]);
        List<Ace> dacl = new ArrayList<>();
        for (int i = 1; i < lines.length; i++) {
            String[] field = lines[i].split(" ", 7);
            Set<AclEntryFlag> flags = EnumSet.noneOf(AclEntryFlag.class);
            for (String flag : field[2].split(","))
                if (!flag.equals("-"))
                    flags.add(AclEntryFlag.valueOf(flag));
            Set<AclEntryPermission> rights = EnumSet.noneOf(AclEntryPermission.class);
            for (String right : field[3].split(","))
                if (!right.equals("-"))
                    rights.add(AclEntryPermission.valueOf(right));
            Sid who = field[5].equals("group") ? new Group(field[4], field[6]) : new Sid(field[4], field[6]);
            dacl.add(new Ace(AclEntry.newBuilder().setType(AclEntryType.valueOf(field[0])).setPrincipal(who)
                    .setFlags(flags).setPermissions(rights).build(), field[1].equals("1")));
        }
        return new Descriptor(owner, dacl);
    }

    /** The real user's uid, as the platform's file system gives it. */
    static int realUid(java.nio.file.FileSystem platform) {
        try {
            return (Integer) Files.getAttribute(platform.getPath("/proc/self"), "unix:uid");
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }
}
