package com.quelbrin.ornwick;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;
import static java.nio.file.StandardOpenOption.CREATE;
import static java.nio.file.StandardOpenOption.CREATE_NEW;
import static java.nio.file.StandardOpenOption.READ;
import static java.nio.file.StandardOpenOption.WRITE;

import java.io.ByteArrayOutputStream;
import java.io.Closeable;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.URISyntaxException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.text.SimpleDateFormat;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Date;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TimeZone;
import java.util.concurrent.TimeUnit;

/**
 * The ring of retired machine keys on Linux, for the command line:
 * {@code rotate-key} retires the key into {@code <key file>.retired/} and
 * puts a new one in its place, {@code which-key} tells which key of the ring
 * a text needs. docs/linux-sealing.md is the home of the ring's rules; the
 * sealing layer (platform/linux/key_ring.h) reads the ring.
 *
 * <p>No key byte enters this JVM. The key is copied into the ring between
 * descriptors, in the kernel ({@link FileChannel#transferTo}); the new key is
 * made by the sealing layer itself, by its own rules, in a child JVM whose
 * {@code protect} has {@code ORNWICK_MACHINE_KEY} at the new key's temporary
 * name (a key sealed to the TPM: by the layer's tool, {@code ornwick-tpm-key
 * make}, there); and what the layer accepts as a key is asked of the layer, by
 * sealing a probe in this JVM and opening it in a child under the retired
 * copy; so it runs as the key's owner, whose key the layer trusts. Every
 * file is made, changed and renamed through its folder's descriptor, never
 * through a link.
 */
final class KeyRing {
    static final String KEY_VARIABLE = "ORNWICK_MACHINE_KEY";
    static final String DEFAULT_KEY = "/var/lib/ornwick/machine.key";
    static final String RETIRED_SUFFIX = ".retired";
    /** The most retired keys the layer tries; a full ring makes rotate-key refuse. */
    static final int MOST_RETIRED = 16;
    static final int KEY_BYTES = 32;
    /** A key sealed to the TPM (platform/linux/tpm_key.h): its magic, and its size at most. */
    static final byte[] SEALED_MAGIC = "ORNWTPM\n".getBytes(StandardCharsets.US_ASCII);
    static final long SEALED_MOST_BYTES = 4096;
    static final String SEALING_TOOL = "ornwick-tpm-key";
    /** The steps of a rotation, in order; the test hook stops the command after any. */
    static final List<String> STEPS = Collections.unmodifiableList(
            Arrays.asList("locked", "copied", "retired", "made", "replaced"));
    // Stops the command (halts the JVM, exit 3) after the step it names.
    private static final String STOP_PROPERTY = "ornwick.test.rotation.stop";

    private static final String LOCK = ".lock";
    private static final String COPY_PREFIX = ".copy-";
    private static final String PROBE = "ornwick rotation probe";
    private static final long CHILD_SECONDS = 120;

    private KeyRing() {
    }

    /** Why the command can't go on: the operator's line, without "ornwick: ". */
    static final class Refusal extends Exception {
        private static final long serialVersionUID = 1L;

        Refusal(String message) {
            super(message);
        }
    }

    static Path keyPath() throws Refusal {
        String named = System.getenv(KEY_VARIABLE);
        Path key = Paths.get(named != null && !named.isEmpty() ? named : DEFAULT_KEY);
        if (!key.isAbsolute() || key.getFileName() == null)
            throw new Refusal("the machine key's path " + key + " is not absolute; set " + KEY_VARIABLE
                    + " to an absolute path");
        return key;
    }

    static Path ringOf(Path key) {
        return key.resolveSibling(key.getFileName() + RETIRED_SUFFIX);
    }

    /** The names of the ring's keys, newest first; none when there is no ring. */
    static List<String> retiredNames(Path ring) throws IOException {
        List<String> names = new ArrayList<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(ring)) {
            for (Path entry : entries) {
                String name = entry.getFileName().toString();
                if (!name.startsWith("."))
                    names.add(name);
            }
        } catch (NoSuchFileException e) {
            return names;
        }
        Collections.sort(names, Collections.reverseOrder());
        return names;
    }

    // ---- rotate-key

    /**
     * Retires the key and puts a new one in its place; prints one line. A
     * crash at any step leaves the old key in place (with, at most, a copy
     * in the ring and files of the rotation's own that the next one removes)
     * or the new one with the old retired: every text opens in either.
     */
    static int rotate(OutputStream out, PrintStream err) {
        try {
            Path key = keyPath();
            Path folder = key.getParent();
            String name = key.getFileName().toString();
            try (SecureDirectoryStream<Path> keys = openFolder(folder)) {
                PosixFileAttributes attributes = rotatableKey(keys, key, name);
                Path ring = ringOf(key);
                try (SecureDirectoryStream<Path> retired = openRing(keys, key, ring, attributes)) {
                    Closeable lock = lock(retired, key);
                    try {
                        step("locked");
                        return rotateLocked(keys, key, name, retired, ring, attributes, out);
                    } finally {
                        lock.close();
                    }
                }
            }
        } catch (Refusal e) {
            return fail(err, e.getMessage());
        } catch (IOException e) {
            return fail(err, "could not rotate the machine key: " + e);
        }
    }

    private static int rotateLocked(SecureDirectoryStream<Path> keys, Path key, String name,
            SecureDirectoryStream<Path> retired, Path ring, PosixFileAttributes attributes, OutputStream out)
            throws IOException, Refusal {
        removeLeftovers(keys, name, retired);
        List<String> names = retiredNames(ring);
        if (names.size() >= MOST_RETIRED)
            throw new Refusal("the ring " + ring + " holds " + names.size() + " retired keys, as many as are tried:"
                    + " re-seal the texts that need the oldest (which-key tells), remove it, then rotate");
        // The probe is sealed under the key as the layer reads it now, after
        // any rotation that held the lock before this one.
        Map<String, Object> identity = identity(key);
        String probe = sealedProbe(key);
        String retiredName = retire(keys, key, name, retired, ring, names, attributes, identity, probe);
        replace(keys, key, name, attributes, identity);
        String line = "rotated the machine key at " + key + ": the key it replaced is retired as "
                + ring.resolve(retiredName) + " (" + (names.size() + 1) + " retired of at most " + MOST_RETIRED
                + "); new texts are sealed under the new key" + System.lineSeparator();
        out.write(line.getBytes(StandardCharsets.UTF_8));
        out.flush();
        return 0;
    }

    private static SecureDirectoryStream<Path> openFolder(Path folder) throws IOException, Refusal {
        DirectoryStream<Path> opened = Files.newDirectoryStream(folder);
        if (opened instanceof SecureDirectoryStream)
            return (SecureDirectoryStream<Path>) opened;
        opened.close();
        throw new Refusal("this platform can't change " + folder + " through its descriptor");
    }

    // The key as it is: a plain 32-byte key, or one sealed to the TPM
    // (platform/linux/tpm_key.h: longer, led by its magic), of this user's.
    // Root is no exception: the layer in its JVM would refuse another user's
    // key.
    private static PosixFileAttributes rotatableKey(SecureDirectoryStream<Path> keys, Path key, String name)
            throws IOException, Refusal {
        PosixFileAttributes attributes;
        try {
            attributes = view(keys, name).readAttributes();
        } catch (NoSuchFileException e) {
            throw new Refusal("there is no machine key at " + key + " to rotate");
        }
        if (!attributes.isRegularFile()
                || (attributes.size() != KEY_BYTES && !(attributes.size() <= SEALED_MOST_BYTES && sealed(keys, name))))
            throw new Refusal(key + " is neither a plain " + KEY_BYTES + "-byte key nor a key sealed to the TPM:"
                    + " rotate-key rotates those only");
        if (attributes.size() != KEY_BYTES)
            sealingTool(key);
        int owner = (Integer) Files.getAttribute(key, "unix:uid", NOFOLLOW_LINKS);
        if (processUid() != owner)
            throw new Refusal("only the key's owner may rotate " + key + ", as uid " + owner + " (root too: the"
                    + " sealing layer trusts no other user's key in its process, so it couldn't check what it made);"
                    + " run it as that user, for example with runuser -u " + attributes.owner().getName());
        return attributes;
    }

    // Protected text under the key now at the path, which the layer has
    // then accepted; the retired copy must open it.
    private static String sealedProbe(Path key) throws Refusal {
        String probe = OrnwickJava.CryptProtectData(PROBE);
        if (probe == null)
            throw new Refusal("the machine key at " + key + " is refused (the line above says why); mend it first");
        return probe;
    }

    // The ring's folder, made when missing: this user's, the key's owner,
    // in the key's group, mode 0750 for a key its group may read, else 0700.
    private static SecureDirectoryStream<Path> openRing(SecureDirectoryStream<Path> keys, Path keyPath, Path ring,
            PosixFileAttributes key) throws IOException, Refusal {
        Path name = ring.getFileName();
        try {
            Files.createDirectory(ring, PosixFilePermissions.asFileAttribute(
                    EnumSet.of(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE,
                            PosixFilePermission.OWNER_EXECUTE)));
            // Its name durable before any key is retired into it.
            sync(keys);
        } catch (FileAlreadyExistsException e) {
            // Made by an earlier rotation.
        }
        SecureDirectoryStream<Path> opened = keys.newDirectoryStream(name, NOFOLLOW_LINKS);
        try {
            PosixFileAttributeView view = opened.getFileAttributeView(PosixFileAttributeView.class);
            int owner = (Integer) Files.getAttribute(ring, "unix:uid", NOFOLLOW_LINKS);
            int keyOwner = (Integer) Files.getAttribute(keyPath, "unix:uid", NOFOLLOW_LINKS);
            if (owner != keyOwner)
                throw new Refusal("the ring " + ring + " is owned by another user (uid " + owner + ") than the key"
                        + " (uid " + keyOwner + "); chown it to the key's owner");
            view.setGroup(key.group());
            Set<PosixFilePermission> mode = EnumSet.of(PosixFilePermission.OWNER_READ,
                    PosixFilePermission.OWNER_WRITE, PosixFilePermission.OWNER_EXECUTE);
            if (key.permissions().contains(PosixFilePermission.GROUP_READ))
                mode.addAll(EnumSet.of(PosixFilePermission.GROUP_READ, PosixFilePermission.GROUP_EXECUTE));
            view.setPermissions(mode);
            return opened;
        } catch (IOException | Refusal | RuntimeException e) {
            opened.close();
            throw e;
        }
    }

    // Two rotations never interleave: the second refuses. The lock goes
    // with the process, so one that crashed holds nothing. Its file is set
    // to mode 0600 whatever the umask, which could leave the owner unable
    // to open it again.
    private static Closeable lock(SecureDirectoryStream<Path> retired, Path key) throws IOException, Refusal {
        Set<OpenOption> options = new HashSet<OpenOption>(Arrays.asList(CREATE, WRITE, NOFOLLOW_LINKS));
        Set<PosixFilePermission> ownerOnly = EnumSet.of(PosixFilePermission.OWNER_READ,
                PosixFilePermission.OWNER_WRITE);
        final FileChannel channel = (FileChannel) retired.newByteChannel(Paths.get(LOCK), options,
                PosixFilePermissions.asFileAttribute(ownerOnly));
        final FileLock lock;
        try {
            view(retired, LOCK).setPermissions(ownerOnly);
            lock = channel.tryLock();
        } catch (IOException | RuntimeException e) {
            channel.close();
            throw e;
        }
        if (lock == null) {
            channel.close();
            throw new Refusal("another rotate-key is at work on " + key + "; run again once it has finished");
        }
        return () -> {
            lock.release();
            channel.close();
        };
    }

    // What rotations that crashed left: a copy not yet in the ring, a new
    // key not yet in place. Under the lock, no rotation is at work on them.
    private static void removeLeftovers(SecureDirectoryStream<Path> keys, String name,
            SecureDirectoryStream<Path> retired) throws IOException {
        for (String copy : names(retired))
            if (copy.startsWith(COPY_PREFIX))
                retired.deleteFile(Paths.get(copy));
        for (String made : names(keys))
            if (made.startsWith(newKeyPrefix(name)))
                keys.deleteFile(Paths.get(made));
    }

    private static String newKeyPrefix(String name) {
        return "." + name + ".new-";
    }

    private static List<String> names(SecureDirectoryStream<Path> folder) throws IOException {
        List<String> names = new ArrayList<>();
        try (DirectoryStream<Path> entries = folder.newDirectoryStream(Paths.get("."), NOFOLLOW_LINKS)) {
            for (Path entry : entries)
                names.add(entry.getFileName().toString());
        }
        return names;
    }

    // Whether the file begins as a key sealed to the TPM does: its magic is no
    // secret, the key is sealed.
    private static boolean sealed(SecureDirectoryStream<Path> keys, String name) throws IOException {
        try (FileChannel file = (FileChannel) keys.newByteChannel(Paths.get(name),
                new HashSet<OpenOption>(Arrays.asList(READ, NOFOLLOW_LINKS)))) {
            java.nio.ByteBuffer start = java.nio.ByteBuffer.allocate(SEALED_MAGIC.length);
            while (start.hasRemaining() && file.read(start) > 0) {
            }
            return Arrays.equals(start.array(), SEALED_MAGIC);
        }
    }

    // The tool that makes a key sealed to the TPM (ornwick-tpm-key), from the
    // PATH: the layer's own code for the TPM, which this JVM can't reach.
    private static Path sealingTool(Path key) throws Refusal {
        String path = System.getenv("PATH");
        for (String folder : (path != null ? path : "").split(File.pathSeparator)) {
            Path tool = Paths.get(folder.isEmpty() ? "." : folder, SEALING_TOOL);
            if (Files.isRegularFile(tool) && Files.isExecutable(tool))
                return tool;
        }
        throw new Refusal(key + " is sealed to the TPM, and its new key is made by " + SEALING_TOOL + ", which is"
                + " not on the PATH: install it (cmake --install) or add its folder to the PATH");
    }

    // What tells the key file from another and from itself rewritten.
    private static Map<String, Object> identity(Path key) throws IOException {
        return Files.readAttributes(key, "unix:dev,ino,size,mode,uid,gid,ctime,lastModifiedTime", NOFOLLOW_LINKS);
    }

    private static void stillTheKey(Path key, Map<String, Object> identity) throws IOException, Refusal {
        Map<String, Object> now;
        try {
            now = identity(key);
        } catch (NoSuchFileException e) {
            now = null;
        }
        if (!identity.equals(now))
            throw new Refusal("the machine key at " + key + " changed during the rotation; nothing was replaced:"
                    + " run rotate-key again");
    }

    // Copies the key into the ring under a temporary name (one link, as
    // every file has until renamed), gives it the key's owner, group and
    // mode, syncs it, checks that the key is still the one copied, renames
    // it to its name in the ring and syncs the ring; then has a child JVM
    // open the probe under it, so that the layer has accepted it as the key.
    private static String retire(SecureDirectoryStream<Path> keys, Path key, String name,
            SecureDirectoryStream<Path> retired, Path ring, List<String> names, PosixFileAttributes attributes,
            Map<String, Object> identity, String probe) throws IOException, Refusal {
        String copy = COPY_PREFIX + randomHex();
        try (FileChannel from = (FileChannel) keys.newByteChannel(Paths.get(name),
                new HashSet<OpenOption>(Arrays.asList(READ, NOFOLLOW_LINKS)));
                FileChannel to = (FileChannel) retired.newByteChannel(Paths.get(copy),
                        new HashSet<OpenOption>(Arrays.asList(CREATE_NEW, WRITE, NOFOLLOW_LINKS)),
                        PosixFilePermissions.asFileAttribute(EnumSet.of(PosixFilePermission.OWNER_READ,
                                PosixFilePermission.OWNER_WRITE)))) {
            for (long at = 0; at < attributes.size();) {
                long moved = from.transferTo(at, attributes.size() - at, to);
                if (moved <= 0)
                    throw new Refusal("the machine key at " + key + " was cut short while it was copied");
                at += moved;
            }
            sameOwnersAndMode(view(retired, copy), attributes);
            to.force(true);
        }
        step("copied");
        stillTheKey(key, identity);
        String retiredName = newName(names);
        retired.move(Paths.get(copy), retired, Paths.get(retiredName));
        sync(retired);
        step("retired");
        Child opened = child("unprotect", ring.resolve(retiredName), probe.getBytes(StandardCharsets.US_ASCII));
        if (opened.status != 0 || !PROBE.equals(new String(opened.out, StandardCharsets.UTF_8))) {
            retired.deleteFile(Paths.get(retiredName));
            sync(retired);
            throw new Refusal("the copy of the key in the ring would not be used, so nothing was replaced: "
                    + opened.err.trim());
        }
        return retiredName;
    }

    // The new key: made by the layer in a child JVM under a temporary name
    // in the key's folder, given the old key's owner, group and mode, synced,
    // and renamed over the key; then the folder is synced.
    private static void replace(SecureDirectoryStream<Path> keys, Path key, String name,
            PosixFileAttributes attributes, Map<String, Object> identity) throws IOException, Refusal {
        String made = newKeyPrefix(name) + randomHex();
        boolean toTpm = attributes.size() != KEY_BYTES;
        Child sealed = toTpm ? tool(sealingTool(key), "make", key.resolveSibling(made))
                : child("protect", key.resolveSibling(made), PROBE.getBytes(StandardCharsets.UTF_8));
        PosixFileAttributes fresh;
        try {
            fresh = view(keys, made).readAttributes();
        } catch (NoSuchFileException e) {
            fresh = null;
        }
        if (sealed.status != 0 || fresh == null || !fresh.isRegularFile()
                || (fresh.size() == KEY_BYTES) == toTpm) {
            if (fresh != null)
                keys.deleteFile(Paths.get(made));
            throw new Refusal("no new key could be made beside " + key + ", so nothing was replaced (the old key is"
                    + " also retired): " + sealed.err.trim());
        }
        sameOwnersAndMode(view(keys, made), attributes);
        try (FileChannel synced = (FileChannel) keys.newByteChannel(Paths.get(made),
                new HashSet<OpenOption>(Arrays.asList(READ, NOFOLLOW_LINKS)))) {
            synced.force(true);
        }
        step("made");
        try {
            stillTheKey(key, identity);
        } catch (Refusal e) {
            keys.deleteFile(Paths.get(made));
            throw e;
        }
        keys.move(Paths.get(made), keys, Paths.get(name));
        sync(keys);
        step("replaced");
    }

    // The owner is already the key's: this user's.
    private static void sameOwnersAndMode(PosixFileAttributeView view, PosixFileAttributes as) throws IOException {
        view.setGroup(as.group());
        view.setPermissions(as.permissions());
    }

    private static PosixFileAttributeView view(SecureDirectoryStream<Path> folder, String name) {
        return folder.getFileAttributeView(Paths.get(name), PosixFileAttributeView.class, NOFOLLOW_LINKS);
    }

    private static void sync(SecureDirectoryStream<Path> folder) throws IOException {
        try (FileChannel channel = (FileChannel) folder.newByteChannel(Paths.get("."),
                new HashSet<OpenOption>(Arrays.asList(READ)))) {
            channel.force(true);
        }
    }

    // The UTC time, which sorts as the ring's order does; after the newest
    // name when the clock is behind it.
    private static String newName(List<String> names) {
        SimpleDateFormat format = new SimpleDateFormat("yyyyMMdd'T'HHmmss'Z'");
        format.setTimeZone(TimeZone.getTimeZone("UTC"));
        String name = format.format(new Date());
        String newest = names.isEmpty() ? "" : names.get(0);
        return name.compareTo(newest) > 0 ? name : newest + "-1";
    }

    private static String randomHex() {
        byte[] bytes = new byte[6];
        new SecureRandom().nextBytes(bytes);
        StringBuilder hex = new StringBuilder();
        for (byte b : bytes)
            hex.append(String.format("%02x", b & 0xff));
        return hex.toString();
    }

    private static void step(String done) {
        if (done.equals(System.getProperty(STOP_PROPERTY)))
            Runtime.getRuntime().halt(3);
    }

    private static int processUid() throws IOException {
        return (Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
    }

    // ---- which-key

    /**
     * Prints which key of the ring opens the protected text: "current", a
     * retired key's name, or "none" (exit 1). One child JVM for each retired
     * key tried, newest first, and one more when a retired key opens it, to
     * tell a copy of the current key (a rotation that crashed) from another.
     */
    static int whichKey(String protectedText, OutputStream out, PrintStream err) {
        try {
            String answer = neededKey(protectedText);
            out.write((answer + System.lineSeparator()).getBytes(StandardCharsets.UTF_8));
            out.flush();
            return answer.equals("none") ? 1 : 0;
        } catch (Refusal e) {
            return fail(err, e.getMessage());
        } catch (IOException e) {
            return fail(err, "could not tell which key opens the text: " + e);
        }
    }

    private static String neededKey(String protectedText) throws IOException, Refusal {
        if (OrnwickJava.CryptUnprotectData(protectedText) == null)
            return "none";
        Path ring = ringOf(keyPath());
        List<String> names = retiredNames(ring);
        byte[] text = protectedText.getBytes(StandardCharsets.US_ASCII);
        for (String name : names.subList(0, Math.min(names.size(), MOST_RETIRED))) {
            if (child("unprotect", ring.resolve(name), text).status != 0)
                continue;
            String probe = OrnwickJava.CryptProtectData(PROBE);
            boolean copyOfCurrent = probe != null
                    && child("unprotect", ring.resolve(name), probe.getBytes(StandardCharsets.US_ASCII)).status == 0;
            return copyOfCurrent ? "current" : name;
        }
        return "current";
    }

    // ---- child JVMs

    private static final class Child {
        final int status;
        final byte[] out;
        final String err;

        Child(int status, byte[] out, String err) {
            this.status = status;
            this.out = out;
            this.err = err;
        }
    }

    // Runs this jar's command in a JVM of its own under the key at key,
    // with stdin as its standard input.
    private static Child child(String command, Path key, byte[] stdin) throws IOException, Refusal {
        return run(javaLine(command), key, stdin, command);
    }

    // Runs the sealing tool's command on the file at key.
    private static Child tool(Path tool, String command, Path key) throws IOException, Refusal {
        return run(Arrays.asList(tool.toString(), command, key.toString()), key, new byte[0],
                SEALING_TOOL + " " + command);
    }

    private static List<String> javaLine(String command) throws Refusal {
        List<String> line = new ArrayList<>();
        line.add(new File(System.getProperty("java.home"), "bin/java").getPath());
        String version = System.getProperty("java.specification.version");
        if (!version.startsWith("1.") && Integer.parseInt(version) >= 22)
            line.add("--enable-native-access=ALL-UNNAMED");
        for (String property : Arrays.asList(NativeLoader.TMPDIR_PROPERTY, NativeLoader.LIBRARY_PATH_PROPERTY)) {
            String value = System.getProperty(property);
            if (value != null)
                line.add("-D" + property + "=" + value);
        }
        line.addAll(Arrays.asList("-cp", classPath(), Main.class.getName(), command));
        return line;
    }

    // Runs line with ORNWICK_MACHINE_KEY at key and stdin as its standard
    // input; what stands for it in a refusal is what.
    private static Child run(List<String> line, Path key, byte[] stdin, String what) throws IOException, Refusal {
        ProcessBuilder builder = new ProcessBuilder(line);
        Map<String, String> environment = builder.environment();
        environment.put(KEY_VARIABLE, key.toString());
        Process process = builder.start();
        try (OutputStream in = process.getOutputStream()) {
            in.write(stdin);
        }
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Thread errors = new Thread(() -> copy(process.getErrorStream(), err));
        errors.start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        copy(process.getInputStream(), out);
        try {
            if (!process.waitFor(CHILD_SECONDS, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                throw new Refusal(what + " did not finish in " + CHILD_SECONDS + " s");
            }
            errors.join();
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
            throw new Refusal("interrupted");
        }
        return new Child(process.exitValue(), out.toByteArray(), new String(err.toByteArray(), StandardCharsets.UTF_8));
    }

    private static void copy(InputStream from, ByteArrayOutputStream to) {
        byte[] buffer = new byte[4096];
        try (InputStream in = from) {
            for (int n; (n = in.read(buffer)) != -1;)
                to.write(buffer, 0, n);
        } catch (IOException e) {
            // What the child wrote until then.
        }
    }

    private static String classPath() throws Refusal {
        try {
            return new File(KeyRing.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
        } catch (URISyntaxException | IllegalArgumentException | SecurityException | NullPointerException e) {
            // In a jlinked image the classes come from no file of their own.
            throw new Refusal("can't tell which jar this is, to start it again (" + e + "): run java -jar ornwick.jar");
        }
    }

    private static int fail(PrintStream err, String message) {
        err.println("ornwick: " + message);
        err.flush();
        return 1;
    }
}
