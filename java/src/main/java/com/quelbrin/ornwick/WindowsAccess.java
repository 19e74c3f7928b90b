package com.quelbrin.ornwick;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;
import static java.nio.file.StandardOpenOption.CREATE_NEW;
import static java.nio.file.StandardOpenOption.WRITE;

import java.io.IOException;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.UserPrincipal;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ThreadLocalRandom;

/**
 * Who this process is and what its access lists must say, for the second
 * place on Windows, which no profile keeps private. The JDK makes a folder
 * with an access list by a security descriptor that isn't protected from
 * inheritance, so Windows adds the parent's inheritable entries to it
 * ("Authenticated Users: Modify" under {@code C:\}, say), and its setAcl
 * (SetFileSecurity with DACL_SECURITY_INFORMATION alone) replaces the list
 * without protecting it either: nothing in the JDK protects a list. So a
 * folder's list is set to the user's alone once it is made, and read back
 * on every use, of the folder and of each copy in it; one that lets anyone
 * else change it is set again when it is the user's, and refused when not.
 */
final class WindowsAccess {
    // What lets a principal change a file or folder, or what is in it.
    private static final Set<AclEntryPermission> CHANGING = Collections.unmodifiableSet(EnumSet.of(
            AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA, AclEntryPermission.WRITE_NAMED_ATTRS,
            AclEntryPermission.WRITE_ATTRIBUTES, AclEntryPermission.DELETE, AclEntryPermission.DELETE_CHILD,
            AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER));

    private WindowsAccess() {
    }

    /**
     * The owner this process gives what it makes: its user, or for an
     * elevated administrator (and LocalSystem) the Administrators group, as
     * Windows has it. Read from a file made for it in place, held sharing
     * neither write nor delete, so that no one can put another file at its
     * name before its owner is read; user.name is no good, being %USERNAME%,
     * which a same-named local account shadows, or the machine's name for a
     * service.
     */
    static UserPrincipal processOwner(Path place, Set<OpenOption> holding) throws IOException {
        Set<OpenOption> create = new HashSet<>(holding);
        create.add(CREATE_NEW);
        create.add(WRITE);
        for (int attempt = 1;; attempt++) {
            Path probe = place.resolve("ornwick-owner-" + Long.toHexString(ThreadLocalRandom.current().nextLong()));
            SeekableByteChannel held;
            try {
                held = Files.newByteChannel(probe, create);
            } catch (FileAlreadyExistsException e) {
                if (attempt == 16)
                    throw e;
                continue;
            }
            try {
                return Files.getOwner(probe, NOFOLLOW_LINKS);
            } finally {
                held.close();
                try {
                    Files.delete(probe);
                } catch (IOException e) {
                    // Opened by another process since: an empty file, left.
                }
            }
        }
    }

    /**
     * An access list of user alone, inherited by all that is made in the
     * folder it is given to. SYSTEM and Administrators get no entry: they
     * can take any file without one, and an entry of theirs the check would
     * have to tell from another user's by a SID the JDK doesn't show.
     */
    static List<AclEntry> userAlone(UserPrincipal user) {
        return Collections.singletonList(AclEntry.newBuilder().setType(AclEntryType.ALLOW).setPrincipal(user)
                .setPermissions(EnumSet.allOf(AclEntryPermission.class))
                .setFlags(AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT).build());
    }

    /** {@link #userAlone} as the attribute a folder is made with. */
    static FileAttribute<?>[] madeForUserAlone(UserPrincipal user) {
        final List<AclEntry> acl = userAlone(user);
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

    /**
     * Null when folder is a real folder of user's whose list lets no one
     * else change it, its list set to user's alone first when it was just
     * made or lets others in; else why it is not used ("which ...").
     */
    static String folderRefusal(Path folder, UserPrincipal user, boolean made) throws IOException {
        BasicFileAttributes seen = Files.readAttributes(folder, BasicFileAttributes.class, NOFOLLOW_LINKS);
        if (!seen.isDirectory() || seen.isSymbolicLink() || seen.isOther())
            return "which is a link or not a folder";
        AclFileAttributeView view = Files.getFileAttributeView(folder, AclFileAttributeView.class, NOFOLLOW_LINKS);
        try {
            if (!user.equals(view.getOwner()))
                return "which is not this user's";
            if (made || othersMayChange(view.getAcl(), user) != null)
                view.setAcl(userAlone(user));
            String others = othersMayChange(view.getAcl(), user);
            return others == null ? null : "whose access list " + others + " even once set to this user's alone";
        } catch (AccessDeniedException e) {
            return "which is not this user's";
        }
    }

    /**
     * Null when acl lets no one but user change what it guards; else what
     * it lets whom do. An empty list is refused too: the JDK reads a null
     * list, which lets everyone do everything, as an empty one.
     */
    static String othersMayChange(List<AclEntry> acl, UserPrincipal user) {
        if (acl.isEmpty())
            return "is empty or null (a null list lets everyone in)";
        for (AclEntry entry : acl) {
            if (entry.type() != AclEntryType.ALLOW || entry.principal().equals(user))
                continue;
            Set<AclEntryPermission> changing = EnumSet.copyOf(CHANGING);
            changing.retainAll(entry.permissions());
            if (!changing.isEmpty())
                return "lets " + entry.principal().getName() + " " + changing;
        }
        return null;
    }
}
