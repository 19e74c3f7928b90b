package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;

import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The machine key rotated through {@code java -jar ornwick.jar rotate-key}
 * (Linux): every text sealed before, during and after rotations opens, a
 * rotation stopped after any of its steps leaves every text opening and the
 * next one completes, two rotations at once never lose a key.
 */
class KeyRotationTest {
    @TempDir
    File folder;

    private File keys;
    private File key;
    private File ring;
    private Map<String, String> environment;

    @BeforeEach
    void keyFolder() throws Exception {
        assumeTrue(System.getProperty("os.name").startsWith("Linux"), "the key ring is the Linux sealing layer's");
        keys = new File(folder, "keys");
        assertTrue(keys.mkdir());
        Files.setPosixFilePermissions(keys.toPath(), PosixFilePermissions.fromString("rwxr-xr-x"));
        key = new File(keys, "machine.key");
        ring = new File(keys, "machine.key.retired");
        environment = Collections.singletonMap("ORNWICK_MACHINE_KEY", key.getPath());
    }

    private JarRun run(byte[] stdin, String command, String... jvmOptions) throws Exception {
        return JarRun.start(folder, stdin, Arrays.asList(jvmOptions), environment, command).finish();
    }

    private byte[] protect(String text) throws Exception {
        JarRun sealed = run(text.getBytes(StandardCharsets.UTF_8), "protect");
        assertEquals(0, sealed.exitStatus, sealed.err);
        return sealed.out;
    }

    private void assertOpens(String text, byte[] sealed) throws Exception {
        JarRun opened = run(sealed, "unprotect");
        assertEquals(0, opened.exitStatus, opened.err);
        assertArrayEquals(text.getBytes(StandardCharsets.UTF_8), opened.out);
    }

    private String whichKey(byte[] sealed) throws Exception {
        JarRun which = run(sealed, "which-key");
        return new String(which.out, StandardCharsets.UTF_8).trim();
    }

    private JarRun rotate(String... jvmOptions) throws Exception {
        return run(new byte[0], "rotate-key", jvmOptions);
    }

    private List<String> retired() {
        String[] names = ring.list();
        List<String> listed = new ArrayList<>();
        for (String name : names != null ? names : new String[0])
            if (!name.startsWith("."))
                listed.add(name);
        Collections.sort(listed);
        return listed;
    }

    // No copy of a key, nor a new key, that a rotation left behind.
    private void assertNoLeftovers() {
        for (File in : Arrays.asList(keys, ring))
            for (String name : in.list())
                assertFalse(name.startsWith(".copy-") || name.contains(".new-"), "left behind: " + new File(in, name));
    }

    @Test
    void textsOfEveryKeyOpenAcrossRotationsAndReseal() throws Exception {
        byte[] first = protect("first");
        JarRun rotated = rotate();
        assertEquals(0, rotated.exitStatus, rotated.err);
        List<String> once = retired();
        assertEquals(1, once.size());
        String line = new String(rotated.out, StandardCharsets.UTF_8);
        assertEquals("rotated the machine key at " + key + ": the key it replaced is retired as "
                + new File(ring, once.get(0)) + " (1 retired of at most 16); new texts are sealed under the new key\n",
                line);
        assertEquals(Files.getAttribute(key.toPath(), "unix:mode"), Files.getAttribute(
                new File(ring, once.get(0)).toPath(), "unix:mode"), "the retired key has the key's mode");
        byte[] second = protect("second");
        assertEquals(0, rotate().exitStatus);
        byte[] third = protect("third");
        List<String> twice = retired();
        assertEquals(2, twice.size());

        assertOpens("first", first);
        assertOpens("second", second);
        assertOpens("third", third);
        assertEquals(twice.get(0), whichKey(first));
        assertEquals(twice.get(1), whichKey(second));
        assertEquals("current", whichKey(third));

        // The README's recipe: re-seal, check that none needs a retired key, remove them.
        byte[] firstResealed = run(first, "reseal").out;
        byte[] secondResealed = run(second, "reseal").out;
        assertEquals("current", whichKey(firstResealed));
        assertEquals("current", whichKey(secondResealed));
        for (String name : twice)
            Files.delete(new File(ring, name).toPath());
        assertOpens("first", firstResealed);
        assertOpens("second", secondResealed);
        JarRun gone = run(first, "unprotect");
        assertEquals(1, gone.exitStatus);
        assertTrue(gone.err.contains("no key of the ring opens it"), gone.err);
        JarRun none = run(first, "which-key");
        assertEquals(1, none.exitStatus);
        assertEquals("none\n", new String(none.out, StandardCharsets.UTF_8));
        JarRun notResealed = run(first, "reseal");
        assertEquals(1, notResealed.exitStatus);
        assertEquals(0, notResealed.out.length, "reseal wrote what it could not open");
        assertNoLeftovers();
    }

    // Root rotates its own keys, not another user's, which the sealing
    // layer in its JVM would refuse.
    @Test
    void rootRotatesNoOtherUsersKey() throws Exception {
        assumeTrue(Integer.valueOf(0).equals(Files.getAttribute(new File("/proc/self").toPath(), "unix:uid")),
                "only root can give a key to another user");
        protect("text");
        Files.setAttribute(key.toPath(), "unix:uid", Integer.valueOf(AnotherUser.NOBODY));
        JarRun refused = rotate();
        assertEquals(1, refused.exitStatus);
        assertTrue(refused.err.startsWith("ornwick: only the key's owner may rotate " + key + ", as uid "
                + AnotherUser.NOBODY + " (root too"), refused.err);
        assertFalse(ring.exists(), "the ring was made");
    }

    // A key shared with a group stays shared: the new key, the retired one
    // and the ring's folder all let the key's group in, and no one else.
    @Test
    void aSharedKeyStaysSharedWithItsGroup() throws Exception {
        assumeTrue(Integer.valueOf(0).equals(Files.getAttribute(new File("/proc/self").toPath(), "unix:uid")),
                "only root can give a key to a group it isn't in");
        byte[] before = protect("before");
        Files.setAttribute(key.toPath(), "unix:gid", Integer.valueOf(AnotherUser.NOBODY));
        Files.setPosixFilePermissions(key.toPath(), PosixFilePermissions.fromString("rw-r-----"));
        JarRun rotated = rotate();
        assertEquals(0, rotated.exitStatus, rotated.err);
        File retiredKey = new File(ring, retired().get(0));
        for (File shared : Arrays.asList(key, retiredKey, ring)) {
            assertEquals(Integer.valueOf(AnotherUser.NOBODY), Files.getAttribute(shared.toPath(), "unix:gid"),
                    shared.getPath());
            assertEquals(0, Files.getAttribute(shared.toPath(), "unix:uid"), shared.getPath());
        }
        assertEquals("rw-r-----", PosixFilePermissions.toString(Files.getPosixFilePermissions(key.toPath())));
        assertEquals("rw-r-----", PosixFilePermissions.toString(Files.getPosixFilePermissions(retiredKey.toPath())));
        assertEquals("rwxr-x---", PosixFilePermissions.toString(Files.getPosixFilePermissions(ring.toPath())));
        assertOpens("before", before);
    }

    // Another user may read the key's folder, not rotate the key in it.
    @Test
    void anotherUserMayNotRotateTheKey() throws Exception {
        AnotherUser.needRootAndNobody(folder);
        protect("root's");
        ProcessBuilder rotation = AnotherUser.asNobody(new File(System.getProperty("java.home"), "bin/java").getPath(),
                "-XX:-UsePerfData", "-jar", JarRun.JAR.getPath(), "rotate-key");
        rotation.environment().putAll(environment);
        Process jvm = rotation.start();
        String printed = new String(JarRun.readAll(jvm.getInputStream()), StandardCharsets.UTF_8);
        assertEquals(1, jvm.waitFor(), printed);
        assertTrue(printed.startsWith("ornwick: only the key's owner may rotate " + key + ", as uid 0 "), printed);
        assertFalse(ring.exists(), "the ring was made");
    }

    // The ring rotate-key makes is root's alone here: another user can't read
    // a retired key, nor plant a key of theirs among them.
    @Test
    void anotherUserCanNeitherReadNorPlantARetiredKey() throws Exception {
        AnotherUser.needRootAndNobody(folder);
        byte[] sealed = protect("root's");
        JarRun rotated = run(new byte[0], "rotate-key");
        assertEquals(0, rotated.exitStatus, rotated.err);
        File[] retired = ring.listFiles((dir, name) -> !name.startsWith("."));
        assertEquals(1, retired.length);
        AnotherUser.runAsNobody("! cat \"$1\" 2>/dev/null && ! touch \"$2/29991231T000000Z\" 2>/dev/null"
                + " && ! mv \"$1\" \"$1.gone\" 2>/dev/null", retired[0].getPath(), ring.getPath());
        assertEquals(1, ring.listFiles((dir, name) -> !name.startsWith(".")).length);
        assertOpens("root's", sealed);
    }

    // The command stopped (its JVM halted) after each step: the texts sealed
    // before and after open, and a second rotation completes.
    @Test
    void aRotationStoppedAfterAnyStepLosesNoText() throws Exception {
        for (String step : KeyRing.STEPS) {
            for (File file : Arrays.asList(key, ring))
                deleteAll(file);
            byte[] before = protect("before " + step);
            JarRun stopped = rotate("-Dornwick.test.rotation.stop=" + step);
            assertEquals(3, stopped.exitStatus, step + ": " + stopped.err);
            byte[] between = protect("between " + step);
            assertOpens("before " + step, before);
            // Stopped once retired but not replaced, the ring holds a copy of
            // the current key, which is no retired key a text needs.
            assertEquals(step.equals("replaced") ? retired().get(0) : "current", whichKey(before), step);
            JarRun again = rotate();
            assertEquals(0, again.exitStatus, step + ": " + again.err);
            byte[] after = protect("after " + step);
            assertOpens("before " + step, before);
            assertOpens("between " + step, between);
            assertOpens("after " + step, after);
            assertNoLeftovers();
        }
    }

    private static void deleteAll(File file) throws Exception {
        File[] inside = file.listFiles();
        if (inside != null)
            for (File each : inside)
                deleteAll(each);
        Files.deleteIfExists(file.toPath());
    }

    @Test
    void twoRotationsAtOnceLoseNoKey() throws Exception {
        byte[] before = protect("before");
        List<JarRun.Started> started = new ArrayList<>();
        for (int i = 0; i < 2; i++)
            started.add(JarRun.start(folder, new byte[0], new ArrayList<String>(), environment, "rotate-key"));
        int done = 0;
        for (JarRun.Started one : started) {
            JarRun finished = one.finish();
            if (finished.exitStatus == 0)
                done++;
            else
                assertTrue(finished.err.contains("another rotate-key is at work on " + key), finished.err);
        }
        assertTrue(done >= 1, "neither rotation finished");
        assertEquals(done, retired().size());
        assertOpens("before", before);
        assertOpens("after", protect("after"));
        assertNoLeftovers();
    }

    // A service that keeps sealing while the key is rotated twice: every
    // text it sealed opens afterwards, in a process of its own.
    @Test
    void aServiceSealingDuringRotationsLosesNoText() throws Exception {
        protect("the first key");
        File stop = new File(folder, "stop");
        List<String> launch = Arrays.asList("-cp", System.getProperty("java.class.path"),
                SealingService.class.getName());
        JarRun.Started service = JarRun.start(folder, new byte[0], new ArrayList<String>(), launch, environment,
                "seal", stop.getPath());
        Thread.sleep(1500);
        assertEquals(0, rotate().exitStatus);
        Thread.sleep(300);
        assertEquals(0, rotate().exitStatus);
        Thread.sleep(1500);
        Files.write(stop.toPath(), new byte[0]);
        JarRun sealed = service.finish();
        assertEquals(0, sealed.exitStatus, sealed.err);
        assertTrue(sealed.out.length > 0);
        JarRun opened = JarRun.start(folder, sealed.out, new ArrayList<String>(), launch, environment, "open")
                .finish();
        assertEquals(0, opened.exitStatus, opened.err);
    }

    // Only a plain 32-byte key or a key sealed to the TPM (led by its magic,
    // and with the tool that seals its successor) is rotated: a file of
    // another kind or none is refused, and a full
    // ring refuses rather than drop a key; nothing changes.
    @Test
    void rotationRefusesWhatItCantRotate() throws Exception {
        JarRun none = rotate();
        assertEquals(1, none.exitStatus);
        assertTrue(none.err.startsWith("ornwick: there is no machine key at " + key), none.err);
        assertFalse(key.exists(), "rotate-key made a key");

        byte[] otherKind = new byte[96];
        otherKind[0] = 'T';
        Files.write(key.toPath(), otherKind);
        Files.setPosixFilePermissions(key.toPath(), PosixFilePermissions.fromString("rw-------"));
        JarRun refused = rotate();
        assertEquals(1, refused.exitStatus);
        assertTrue(refused.err.contains("is neither a plain 32-byte key nor a key sealed to the TPM"), refused.err);
        assertArrayEquals(otherKind, Files.readAllBytes(key.toPath()));
        assertFalse(ring.exists(), "rotate-key made the ring");

        // A sealed key, and no ornwick-tpm-key on the PATH to make its successor.
        System.arraycopy(KeyRing.SEALED_MAGIC, 0, otherKind, 0, KeyRing.SEALED_MAGIC.length);
        Files.write(key.toPath(), otherKind);
        Map<String, String> withoutTool = new java.util.HashMap<>(environment);
        withoutTool.put("PATH", "/nonexistent");
        Map<String, String> usual = environment;
        environment = withoutTool;
        JarRun noTool = rotate();
        environment = usual;
        assertEquals(1, noTool.exitStatus);
        assertTrue(noTool.err.contains("is sealed to the TPM, and its new key is made by ornwick-tpm-key, which is"
                + " not on the PATH"), noTool.err);
        assertArrayEquals(otherKind, Files.readAllBytes(key.toPath()));
        assertFalse(ring.exists(), "rotate-key made the ring");

        Files.delete(key.toPath());
        protect("text");
        assertTrue(ring.mkdir());
        for (int i = 0; i < KeyRing.MOST_RETIRED; i++)
            Files.write(new File(ring, "2026010" + (i % 10) + "T00000" + (i / 10) + "Z").toPath(), new byte[32]);
        byte[] keyBefore = Files.readAllBytes(key.toPath());
        JarRun full = rotate();
        assertEquals(1, full.exitStatus);
        assertTrue(full.err.contains("holds 16 retired keys"), full.err);
        assertArrayEquals(keyBefore, Files.readAllBytes(key.toPath()));
        assertEquals(KeyRing.MOST_RETIRED, retired().size());
    }

    // A key sealed to the TPM is retired as it is, and its new key made
    // sealed by ornwick-tpm-key (a software TPM of the test's own stands in
    // for the machine's): every text opens, and no plain key is ever written.
    @Test
    void aKeySealedToTheTpmIsRotatedIntoAnotherSealedKey() throws Exception {
        String tool = System.getProperty("ornwick.test.tpmKeyTool", "");
        assumeTrue(!tool.isEmpty() && new File(tool).canExecute(), "ornwick-tpm-key is not built");
        assumeTrue(onPath("swtpm"), "swtpm is not installed (cmake/install-deps.sh installs it)");
        File tpm = new File(folder, "tpm");
        assertTrue(new File(tpm, "state").mkdirs());
        String socket = new File(tpm, "tpm.sock").getPath();
        Process swtpm = new ProcessBuilder("swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + tpm + "/state",
                "--server", "type=unixio,path=" + socket, "--ctrl", "type=unixio,path=" + socket + ".ctrl",
                "--flags", "not-need-init,startup-clear")
                .redirectErrorStream(true).redirectOutput(new File(tpm, "swtpm.log")).start();
        try {
            for (int tries = 0; tries < 400 && !new File(socket).exists(); ++tries)
                Thread.sleep(5);
            Map<String, String> sealing = new java.util.HashMap<>(environment);
            sealing.put("ORNWICK_TPM_TCTI", "swtpm:path=" + socket);
            sealing.put("PATH", new File(tool).getParent() + File.pathSeparator + System.getenv("PATH"));
            environment = sealing;
            File said = new File(tpm, "made.txt");
            ProcessBuilder making = new ProcessBuilder(tool, "make", key.getPath()).redirectErrorStream(true)
                    .redirectOutput(said);
            making.environment().putAll(sealing);
            assertEquals(0, making.start().waitFor(), new String(Files.readAllBytes(said.toPath()), StandardCharsets.UTF_8));
            byte[] before = protect("before");
            byte[] old = Files.readAllBytes(key.toPath());

            JarRun rotated = rotate();
            assertEquals(0, rotated.exitStatus, rotated.err);
            assertEquals(1, retired().size());
            assertArrayEquals(old, Files.readAllBytes(new File(ring, retired().get(0)).toPath()));
            byte[] now = Files.readAllBytes(key.toPath());
            assertTrue(now.length > 32 && new String(now, 0, 8, StandardCharsets.US_ASCII).equals("ORNWTPM\n"),
                    "the new key is sealed");
            assertFalse(Arrays.equals(old, now));
            byte[] after = protect("after");
            assertOpens("before", before);
            assertOpens("after", after);
        } finally {
            swtpm.destroy();
            swtpm.waitFor();
        }
    }

    private static boolean onPath(String program) {
        for (String folder : System.getenv("PATH").split(File.pathSeparator))
            if (new File(folder, program).canExecute())
                return true;
        return false;
    }
}
