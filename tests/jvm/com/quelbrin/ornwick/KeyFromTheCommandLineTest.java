package com.quelbrin.ornwick;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Map;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The machine key as an operator meets it through {@code java -jar ornwick.jar} (Linux). */
class KeyFromTheCommandLineTest {
    @TempDir
    File folder;

    private static boolean onLinux() {
        return System.getProperty("os.name").startsWith("Linux");
    }

    private Map<String, String> key(String name) {
        File keys = new File(folder, name);
        assertTrue(keys.isDirectory() || keys.mkdir(), "could not make " + keys);
        return Collections.singletonMap("ORNWICK_MACHINE_KEY", new File(keys, "machine.key").getPath());
    }

    private JarRun run(Map<String, String> key, byte[] stdin, String command) throws Exception {
        return JarRun.start(folder, stdin, new ArrayList<String>(), key, command).finish();
    }

    // Texts moved from one key file to another by hand: each opened under
    // the old key and sealed under the new, in two processes.
    @Test
    void textsAreResealedUnderANewKey() throws Exception {
        assumeTrue(onLinux(), "the machine key file is the Linux sealing layer's");
        Map<String, String> old = key("old");
        Map<String, String> fresh = key("new");
        byte[] text = "Gr\u00fc\u00dfe \ud83d\udd11\nsecond line".getBytes(StandardCharsets.UTF_8);
        JarRun sealed = run(old, text, "protect");
        assertEquals(0, sealed.exitStatus, sealed.err);

        JarRun opened = run(old, sealed.out, "unprotect");
        assertEquals(0, opened.exitStatus, opened.err);
        JarRun resealed = run(fresh, opened.out, "protect");
        assertEquals(0, resealed.exitStatus, resealed.err);

        JarRun underNew = run(fresh, resealed.out, "unprotect");
        assertEquals(0, underNew.exitStatus, underNew.err);
        assertArrayEquals(text, underNew.out);
        JarRun underOld = run(old, resealed.out, "unprotect");
        assertEquals(1, underOld.exitStatus, "the old key opened the re-sealed text");
    }

    // A protect that makes the key says so in one line on standard error,
    // naming it, and still succeeds; the next protect under it says nothing.
    @Test
    void aKeyMadeIsAnnouncedOnceAndTheProtectSucceeds() throws Exception {
        assumeTrue(onLinux(), "the machine key file is the Linux sealing layer's");
        Map<String, String> fresh = key("fresh");
        byte[] text = "text".getBytes(StandardCharsets.US_ASCII);
        JarRun making = run(fresh, text, "protect");
        assertEquals(0, making.exitStatus, making.err);
        assertTrue(making.err.startsWith("ornwick: new machine key at " + fresh.get("ORNWICK_MACHINE_KEY") + ": "),
                making.err);
        assertEquals(1, making.err.split("\n", -1).length - 1, "one line: " + making.err);
        JarRun next = run(fresh, text, "protect");
        assertEquals(0, next.exitStatus, next.err);
        assertEquals("", next.err);
    }

    // A key path whose folder is missing (a volume not mounted, a typo) gives
    // no new key there, and standard error names the folder.
    @Test
    void aMissingKeyFolderIsNamedOnStandardError() throws Exception {
        assumeTrue(onLinux(), "the machine key file is the Linux sealing layer's");
        File missing = new File(new File(folder, "not-mounted"), "machine.key");
        JarRun run = run(Collections.singletonMap("ORNWICK_MACHINE_KEY", missing.getPath()),
                "text".getBytes(StandardCharsets.US_ASCII), "protect");
        assertEquals(1, run.exitStatus);
        assertEquals(0, run.out.length);
        assertTrue(run.err.startsWith("ornwick: no machine key at " + missing + ": folder " + missing.getParent()
                + " does not exist"), run.err);
        assertFalse(missing.getParentFile().exists(), "the folder was made");
    }
}
