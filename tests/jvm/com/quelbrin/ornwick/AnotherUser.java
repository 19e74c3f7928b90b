package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The second local user of the attack tests, nobody, run from a root JVM
 * through setpriv; and the folders and files of a test folder that the
 * attacker is given.
 */
final class AnotherUser {
    static final String NOBODY = "65534";

    private AnotherUser() {
    }

    /** Skips the test, with the reason, unless this JVM is root and nobody can be run; folder becomes enterable by all. */
    static void needRootAndNobody(File folder) throws Exception {
        assumeTrue(Integer.valueOf(0).equals(Files.getAttribute(new File("/proc/self").toPath(), "unix:uid"))
                && new File("/usr/bin/setpriv").canExecute() && nobodyExists(),
                "SKIP: the loader's attack tests need root, setpriv and the user nobody (uid " + NOBODY + ")");
        Files.setPosixFilePermissions(folder.toPath(), PosixFilePermissions.fromString("rwxr-xr-x"));
    }

    static ProcessBuilder asNobody(String... command) {
        List<String> full = new ArrayList<>(Arrays.asList(
                "/usr/bin/setpriv", "--reuid=" + NOBODY, "--regid=" + NOBODY, "--clear-groups"));
        full.addAll(Arrays.asList(command));
        return new ProcessBuilder(full).redirectErrorStream(true);
    }

    /** Runs script in sh as nobody, its arguments $1 on; fails the test unless it succeeds. */
    static void runAsNobody(String script, String... args) throws Exception {
        finish(asNobody(shell(script, args).command().toArray(new String[0])).start());
    }

    static ProcessBuilder shell(String script, String... args) {
        List<String> command = new ArrayList<>(Arrays.asList("/bin/sh", "-c", script, "sh"));
        command.addAll(Arrays.asList(args));
        return new ProcessBuilder(command).redirectErrorStream(true);
    }

    /** A folder in folder that everyone may use, with mode (as chmod takes it). */
    static File sharedFolder(File folder, String name, String mode) throws Exception {
        File shared = new File(folder, name);
        Files.createDirectory(shared.toPath());
        finish(new ProcessBuilder("chmod", mode, shared.getPath()).redirectErrorStream(true).start());
        return shared;
    }

    /** A folder of root's in folder that no one else may enter. */
    static File rootsPrivateFolder(File folder) throws Exception {
        File rootsPrivate = new File(folder, "root's private");
        Files.createDirectory(rootsPrivate.toPath(), PosixFilePermissions.asFileAttribute(
                PosixFilePermissions.fromString("rwx------")));
        return rootsPrivate;
    }

    /** A copy in folder that the attacker can run or read, of the file the build made that property names. */
    static File attackerFile(File folder, String property) throws Exception {
        File original = new File(System.getProperty(property));
        File copy = new File(folder, original.getName());
        Files.copy(original.toPath(), copy.toPath());
        Files.setPosixFilePermissions(copy.toPath(), PosixFilePermissions.fromString("rwxr-xr-x"));
        return copy;
    }

    static Object uid(Path path) throws Exception {
        return Files.getAttribute(path, "unix:uid", LinkOption.NOFOLLOW_LINKS);
    }

    /** The process's output, once it has ended with status 0. */
    static String finish(Process process) throws Exception {
        String out = new String(JarRun.readAll(process.getInputStream()), StandardCharsets.UTF_8);
        assertEquals(0, process.waitFor(), out);
        return out;
    }

    private static boolean nobodyExists() throws Exception {
        Process id = new ProcessBuilder("id", "-u", "nobody").redirectErrorStream(true).start();
        String out = new String(JarRun.readAll(id.getInputStream()), StandardCharsets.US_ASCII);
        return id.waitFor() == 0 && out.trim().equals(NOBODY);
    }
}
