package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashMap;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The loader's second place on Windows, ornwick-natives in ornwick.tmpdir,
 * on the Windows-like file system with its model of access lists and
 * accounts: the profile is a file, so every start here goes to the second
 * place, {@code temp}, whose list the tests set as Windows' folders have it.
 */
class WindowsSecondPlaceTest {
    private static final String KEPT = LoaderTest.KEPT;
    private static final String NATIVES = WindowsFolders.TEMPORARY_FOLDER;
    private static final WindowsLikeSecurity.Sid MALLORY = new WindowsLikeSecurity.Sid("S-1-5-21-1-2-3-4242",
            "HOST\\mallory");
    private static final Set<AclEntryFlag> NONE = EnumSet.noneOf(AclEntryFlag.class);
    private static final Set<AclEntryFlag> INHERIT_ONLY = EnumSet.of(AclEntryFlag.FILE_INHERIT,
            AclEntryFlag.DIRECTORY_INHERIT, AclEntryFlag.INHERIT_ONLY);
    private static final Set<AclEntryPermission> CREATE_IN = EnumSet.of(AclEntryPermission.ADD_FILE,
            AclEntryPermission.ADD_SUBDIRECTORY, AclEntryPermission.READ_DATA, AclEntryPermission.EXECUTE,
            AclEntryPermission.READ_ATTRIBUTES, AclEntryPermission.READ_ACL, AclEntryPermission.SYNCHRONIZE);

    @TempDir
    File folder;
    private File temp;
    // This file system over the platform's, in this JVM, to set and read
    // what the model keeps, as the test's own account (the real user).
    private WindowsLikeFileSystemProvider windows;

    @BeforeEach
    void aProfileThatCantBeUsed() throws Exception {
        Files.write(new File(folder, "profile").toPath(), new byte[0]);
        temp = new File(folder, "temp");
        assertTrue(temp.mkdir());
        windows = new WindowsLikeFileSystemProvider(FileSystems.getDefault().provider());
    }

    // C:\ as Windows sets it up: Authenticated Users may change what is
    // made below, which the folder the loader makes inherits.
    private static List<AclEntry> likeTheSystemDrive() {
        return systemAndAdministratorsThen(
                WindowsLikeSecurity.allow(WindowsLikeSecurity.USERS, WindowsLikeSecurity.READ,
                        WindowsLikeSecurity.INHERITED_BY_ALL),
                WindowsLikeSecurity.allow(WindowsLikeSecurity.AUTHENTICATED_USERS, WindowsLikeSecurity.MODIFY,
                        WindowsLikeSecurity.INHERITED_BY_ALL));
    }

    // C:\Windows\Temp: users may make files and folders there, each theirs
    // alone by CREATOR OWNER, beside what SYSTEM and Administrators inherit.
    private static List<AclEntry> likeTheWindowsTemp() {
        return systemAndAdministratorsThen(WindowsLikeSecurity.allow(WindowsLikeSecurity.USERS, CREATE_IN, NONE),
                WindowsLikeSecurity.allow(WindowsLikeSecurity.CREATOR_OWNER, WindowsLikeSecurity.FULL, INHERIT_ONLY));
    }

    // Full control for SYSTEM and Administrators, inherited by all below, as
    // Windows' own folders begin; then more.
    private static List<AclEntry> systemAndAdministratorsThen(AclEntry... more) {
        List<AclEntry> acl = new ArrayList<>(Arrays.asList(
                WindowsLikeSecurity.allow(WindowsLikeSecurity.SYSTEM, WindowsLikeSecurity.FULL,
                        WindowsLikeSecurity.INHERITED_BY_ALL),
                WindowsLikeSecurity.allow(WindowsLikeSecurity.ADMINISTRATORS, WindowsLikeSecurity.FULL,
                        WindowsLikeSecurity.INHERITED_BY_ALL)));
        acl.addAll(Arrays.asList(more));
        return acl;
    }

    @Test
    void underAParentThatLetsOthersChangeWhatIsMadeTheFolderAndCopyAreTheUsersAlone() throws Exception {
        describe(temp, likeTheSystemDrive());
        Object firstCopy = null;
        for (int i = 0; i < 2; i++) {
            JarRun run = start();
            WindowsLoaderTest.assertStarted(run);
            assertEquals("", run.err);
            assertTheUsersAlone(new File(temp, NATIVES), windows.account().owner);
            assertTheUsersAlone(new File(temp, NATIVES + "/" + KEPT), windows.account().owner);
            Object copy = Files.getAttribute(new File(temp, NATIVES + "/" + KEPT).toPath(), "unix:ino");
            assertEquals(firstCopy == null ? copy : firstCopy, copy, "start " + i + " wrote it again");
            firstCopy = copy;
        }
        assertEquals(Arrays.asList(NATIVES), LoaderTest.names(temp));
        // Others meet the list for real: the folder's mode follows it.
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(
                new File(temp, NATIVES).toPath(), LinkOption.NOFOLLOW_LINKS)));
    }

    // The JDK can't protect a list from inheritance: when the parent's list
    // is changed and passed on to all below it, the user's folder and copy
    // let others in again, and the next start sets the folder's list back
    // and writes the copy again.
    @Test
    void aListThatLetsOthersInAgainIsSetBackBeforeTheCopyIsUsed() throws Exception {
        WindowsLoaderTest.assertStarted(start());
        windows.setAndPropagate(wrapped(temp), likeTheSystemDrive());
        assertFalse(WindowsLikeSecurity.read(new File(temp, NATIVES + "/" + KEPT).toPath()).acl().size() == 1);
        JarRun run = start();
        WindowsLoaderTest.assertStarted(run);
        assertEquals("", run.err);
        assertTheUsersAlone(new File(temp, NATIVES), windows.account().owner);
        assertTheUsersAlone(new File(temp, NATIVES + "/" + KEPT), windows.account().owner);
    }

    @Test
    void anotherAccountsFolderAtTheNameServesNoStart() throws Exception {
        describe(temp, likeTheWindowsTemp());
        File planted = new File(temp, NATIVES);
        assertTrue(planted.mkdir());
        Files.write(new File(planted, KEPT).toPath(), LoaderTest.bundledBytes(JarRun.JAR));
        windows.describe(wrapped(planted), MALLORY, Collections.singletonList(WindowsLikeSecurity.allow(
                WindowsLikeSecurity.EVERYONE, WindowsLikeSecurity.FULL, WindowsLikeSecurity.INHERITED_BY_ALL)));
        JarRun run = start();
        WindowsLoaderTest.assertStarted(run);
        assertTrue(run.err.startsWith("Ornwick: not using " + planted + ", which is not this user's; loading from "
                + planted + "-"), run.err);
        List<String> perRun = perRunFolders();
        assertEquals(1, perRun.size(), perRun.toString());
        assertTheUsersAlone(new File(temp, perRun.get(0)), windows.account().owner);
        assertEquals(MALLORY, WindowsLikeSecurity.read(planted.toPath()).owner);
    }

    // The kept copy's name taken, in the user's own folder, by a read-only
    // file of another account's (left there while the folder was open, say):
    // no wait makes it replaceable, so the run loads from a folder of its own.
    @Test
    void aKeptNameAnotherAccountHoldsGivesWayToAFolderForTheRun() throws Exception {
        WindowsLoaderTest.assertStarted(start());
        File kept = new File(temp, NATIVES + "/" + KEPT);
        Files.write(kept.toPath(), "mallory's".getBytes(StandardCharsets.US_ASCII));
        windows.describe(wrapped(kept), MALLORY, Collections.singletonList(
                WindowsLikeSecurity.allow(MALLORY, WindowsLikeSecurity.FULL, NONE)));
        Files.setAttribute(kept.toPath(), "dos:readonly", true);
        JarRun run = start();
        WindowsLoaderTest.assertStarted(run);
        assertTrue(run.err.startsWith("Ornwick: not using " + kept + ", which is not this user's copy; loading from "),
                run.err);
        assertEquals(1, perRunFolders().size());
        assertArrayEquals("mallory's".getBytes(StandardCharsets.US_ASCII), Files.readAllBytes(kept.toPath()));
    }

    // Another account's entries whose owner this user may not read: each
    // is told not to be the user's by one refusal, not tried again as a file
    // being deleted.
    @Test
    void anotherAccountsEntriesWhoseOwnerCantBeReadAreNotTheUsersAtOnce() throws Exception {
        File natives = new File(temp, NATIVES);
        assertTrue(natives.mkdir());
        List<String> planted = new ArrayList<>();
        for (int i = 0; i < 3; i++) {
            String name = "tmp-" + i + "-" + KEPT;
            File file = new File(natives, name);
            Files.write(file.toPath(), new byte[] {1});
            windows.describe(wrapped(file), MALLORY, Collections.singletonList(
                    WindowsLikeSecurity.allow(MALLORY, WindowsLikeSecurity.FULL, NONE)));
            Files.setLastModifiedTime(file.toPath(), FileTime.fromMillis(System.currentTimeMillis()
                    - TimeUnit.DAYS.toMillis(1)));
            planted.add(name);
        }
        WindowsFolder privateFolder = new WindowsFolder(wrapped(natives), windows.account().owner, false);
        NativeCopy.sweep(privateFolder);
        for (String name : planted) {
            assertFalse(privateFolder.isOwnFile(name, privateFolder.attributes(name)));
            assertEquals(2, windows.refusals(wrapped(new File(natives, name))), name);
        }
        assertEquals(planted, LoaderTest.names(natives));
    }

    // Each account's folder is owned by the owner its process gives what it
    // makes, which the loader takes from a file it has just made, not from
    // user.name: a same-named local account, the machine's name for a
    // service, and the Administrators group for an elevated administrator
    // would each have failed the check, and left a folder for one run on
    // every start.
    @ParameterizedTest(name = "{0}")
    @MethodSource("com.quelbrin.ornwick.WindowsLikeSecurity#kinds")
    void eachAccountKeepsOneFolderOfItsOwn(String kind) throws Exception {
        describe(temp, likeTheWindowsTemp());
        WindowsLikeSecurity.Account account = WindowsLikeSecurity.account(kind,
                WindowsLikeSecurity.realUid(FileSystems.getDefault()), System.getProperty("user.name"));
        for (int i = 0; i < 2; i++) {
            JarRun run = start("-D" + WindowsLikeSecurity.ACCOUNT_PROPERTY + "=" + kind);
            WindowsLoaderTest.assertStarted(run);
            assertEquals("", run.err);
        }
        assertEquals(Arrays.asList(NATIVES), LoaderTest.names(temp));
        assertTheUsersAlone(new File(temp, NATIVES), account.owner);
        assertEquals(account.owner, WindowsLikeSecurity.read(new File(temp, NATIVES + "/" + KEPT).toPath()).owner);
    }

    // Only the owner, with every right, inherited by what is made inside.
    private static void assertTheUsersAlone(File made, WindowsLikeSecurity.Sid owner) throws Exception {
        WindowsLikeSecurity.Descriptor descriptor = WindowsLikeSecurity.read(made.toPath());
        assertEquals(owner, descriptor.owner, made.getPath());
        List<AclEntry> acl = descriptor.acl();
        assertEquals(1, acl.size(), made + ": " + acl);
        assertEquals(owner, acl.get(0).principal(), made.getPath());
        assertEquals(WindowsLikeSecurity.FULL, acl.get(0).permissions(), made.getPath());
        assertNull(WindowsAccess.othersMayChange(acl, owner));
    }

    private List<String> perRunFolders() throws Exception {
        return LoaderTest.names(temp).stream().filter(name -> name.startsWith(NATIVES + "-"))
                .collect(Collectors.toList());
    }

    private void describe(File file, List<AclEntry> acl) throws Exception {
        windows.describe(wrapped(file), windows.account().owner, acl);
    }

    private Path wrapped(File file) {
        return windows.wrap(file.toPath());
    }

    // A JVM protecting a text, on the Windows-like file system, with temp
    // as its ornwick.tmpdir.
    private JarRun start(String... options) throws Exception {
        List<String> jvm = new ArrayList<>(Arrays.asList("-D" + NativeLoader.TMPDIR_PROPERTY + "=" + temp));
        jvm.addAll(Arrays.asList(options));
        return JarRun.startWindowsLike(folder, new File(folder, "profile").getPath(), jvm,
                new HashMap<String, String>(), Main.class, "protect").finish();
    }
}
