package com.quelbrin.ornwick;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.TimeUnit;

/**
 * The copies of a bundled native in a private folder. The one that is kept
 * is named by the SHA-256 digest that the jar records for the native, so
 * every start of every JVM of one version shares it, and its bytes are
 * checked against the jar's own before each load. Everything else is transient: a
 * copy being written, and the copy of its own that the JVM needs for each
 * class loader after the first.
 */
final class NativeCopy {
    private static final String TRANSIENT_PREFIX = "tmp-";
    private static final int ATTEMPTS = 16;
    // How long a file just written may be held, and the pauses between tries.
    private static final long HOLD_NANOS = TimeUnit.SECONDS.toNanos(3);
    private static final long FIRST_PAUSE_MILLIS = 10;
    private static final long LAST_PAUSE_MILLIS = 500;
    // How much of a copy is read and compared at a time.
    private static final int PIECE = 16 * 1024;

    private NativeCopy() {
    }

    /** The name of the copy that is kept. */
    static String keptName(String digest, String fileName) {
        return digest + "-" + fileName;
    }

    /**
     * Whether name is a regular file of this user's, writable by no one else,
     * whose bytes are bundled, those the jar carries. Compared byte for
     * byte rather than by digest: SHA-256 in a JVM that has just started runs
     * interpreted, at about the cost of the JVM's own start. carried is
     * the jar's bytes as {@link #pieces(byte[])} gives them.
     */
    static boolean holds(PrivateFolder folder, String name, String[] carried) throws IOException {
        BasicFileAttributes attributes = folder.attributes(name);
        if (attributes == null || !folder.isOwnFile(name, attributes))
            return false;
        long length = carried.length == 0 ? 0 : (carried.length - 1L) * PIECE + carried[carried.length - 1].length();
        if (attributes.size() != length)
            return false;
        // A piece at a time, since every page a JVM that has just started
        // touches costs it, on taking and on giving back: a channel reads
        // into a heap buffer through a native buffer of the same size.
        ByteBuffer piece = ByteBuffer.allocate(PIECE);
        int pieces = 0;
        try (SeekableByteChannel in = folder.read(name)) {
            for (int n; (n = fill(in, piece)) > 0; pieces++) {
                // More than expected shows a file that has grown since.
                if (pieces == carried.length || !sameBytes(piece.array(), n, carried[pieces]))
                    return false;
            }
        }
        return pieces == carried.length;
    }

    /**
     * bytes as the check compares them: a string for each piece, ISO-8859-1
     * giving each byte a char of its own, interned. Made once, beside the
     * walk to the folder ({@link BundledResources}), and held while the
     * native is loaded.
     */
    static String[] pieces(byte[] bytes) {
        String[] pieces = new String[(bytes.length + PIECE - 1) / PIECE];
        for (int i = 0; i < pieces.length; i++) {
            int at = i * PIECE;
            pieces[i] = new String(bytes, at, Math.min(PIECE, bytes.length - at), StandardCharsets.ISO_8859_1).intern();
        }
        return pieces;
    }

    // Reads into piece, from its start, until it is full or the file ends; how much it holds.
    private static int fill(SeekableByteChannel in, ByteBuffer piece) throws IOException {
        piece.clear();
        for (int n = 0; n != -1 && piece.hasRemaining();)
            n = in.read(piece);
        return piece.position();
    }

    // Whether the first length bytes of a are the piece carried, one of
    // pieces(), compared by the JVM itself: two strings intern to one
    // instance exactly when they are equal. Compared in Java
    // (ByteBuffer.equals, Arrays.equals), the bytes of a native take a JVM
    // that has just started, still interpreting, 3 to 4 ms. A piece at a
    // time, as the JVM copies a string's characters to intern it.
    private static boolean sameBytes(byte[] a, int length, String carried) {
        return new String(a, 0, length, StandardCharsets.ISO_8859_1).intern() == carried;
    }

    /**
     * Puts the kept copy in place: written under a transient name, then
     * renamed over whatever was there. Where a scanner may hold a file just
     * written (antivirus on Windows), a refused rename is tried again for a
     * while, and stops as soon as the kept copy is good (another JVM put it
     * there and loaded it); what was written is removed whatever happens.
     * A good copy put in place by another JVM or class loader while this one
     * was writing is kept, not replaced: each replacement is one more change
     * that the others' checks of the copy must see past.
     */
    static void install(PrivateFolder folder, byte[] bundled, String[] pieces, String digest, String fileName)
            throws IOException {
        String written = writeTransient(folder, bundled, digest, fileName);
        String kept = keptName(digest, fileName);
        if (holds(folder, kept, pieces)) {
            deleteTransient(folder, written);
            return;
        }
        for (Backoff backoff = new Backoff();;) {
            try {
                folder.rename(written, kept);
                return;
            } catch (IOException e) {
                boolean held = folder.mayHoldBriefly() && heldBriefly(e) && !inTheWay(folder, kept);
                if (!held || holds(folder, kept, pieces) || !backoff.waitForNextTry()) {
                    deleteTransient(folder, written);
                    throw e;
                }
            }
        }
    }

    // Tries spread over HOLD_NANOS, each pause twice the one before, up to
    // LAST_PAUSE_MILLIS.
    private static final class Backoff {
        private final long deadline = System.nanoTime() + HOLD_NANOS;
        private long pause = FIRST_PAUSE_MILLIS;

        // Waits before the next try; false, at once, when the time for tries is up.
        boolean waitForNextTry() throws IOException {
            if (System.nanoTime() - deadline > 0)
                return false;
            WindowsFolder.pause(pause);
            pause = Math.min(2 * pause, LAST_PAUSE_MILLIS);
            return true;
        }
    }

    // A refusal a scanner's open handle gives: access denied, or a sharing
    // violation (a plain FileSystemException from the JDK on Windows).
    private static boolean heldBriefly(IOException e) {
        return e instanceof AccessDeniedException || e.getClass() == FileSystemException.class;
    }

    // Something no wait will let a rename replace: a folder, or another
    // user's file (read-only, or held by them).
    private static boolean inTheWay(PrivateFolder folder, String name) throws IOException {
        BasicFileAttributes attributes = folder.attributes(name);
        return attributes != null && !(attributes.isRegularFile() && folder.isOwnFile(name, attributes));
    }

    // Deleted, tried again for as long as a rename is where files may be held.
    private static void deleteTransient(PrivateFolder folder, String name) throws IOException {
        for (Backoff backoff = new Backoff();;) {
            try {
                folder.delete(name);
                return;
            } catch (NoSuchFileException e) {
                return;
            } catch (IOException e) {
                if (!folder.mayHoldBriefly() || !heldBriefly(e) || !backoff.waitForNextTry())
                    return;
            }
        }
    }

    /**
     * Writes the bundled native to a new transient file, through the one
     * handle that created it, and returns the file's name; fails when what
     * the jar holds doesn't match its digest.
     */
    static String writeTransient(PrivateFolder folder, byte[] bundled, String digest, String fileName) throws IOException {
        for (int attempt = 1;; attempt++) {
            String name = TRANSIENT_PREFIX + Long.toHexString(ThreadLocalRandom.current().nextLong()) + "-" + fileName;
            SeekableByteChannel out;
            try {
                out = folder.create(name);
            } catch (FileAlreadyExistsException e) {
                if (attempt == ATTEMPTS)
                    throw e;
                continue;
            }
            try {
                try (SeekableByteChannel written = out) {
                    for (ByteBuffer buffer = ByteBuffer.wrap(bundled); buffer.hasRemaining();)
                        written.write(buffer);
                }
                if (!digest.equals(Sha256.hex(bundled)))
                    throw new IOException("the jar's " + fileName + " does not match the SHA-256 digest the jar records"
                            + " for it: the jar is damaged");
                return name;
            } catch (IOException | RuntimeException e) {
                folder.deleteIfAble(name);
                throw e;
            }
        }
    }

    /** Deletes the transient files of this user's old enough that no JVM is still writing or about to load them. */
    static void sweep(PrivateFolder folder) throws IOException {
        long staleBefore = System.currentTimeMillis() - PrivateFolder.STALE_AFTER_MILLIS;
        for (String name : folder.names()) {
            if (!name.startsWith(TRANSIENT_PREFIX))
                continue;
            BasicFileAttributes attributes = folder.attributes(name);
            if (attributes != null && folder.isOwnFile(name, attributes)
                    && attributes.lastModifiedTime().toMillis() < staleBefore)
                folder.deleteIfAble(name);
        }
    }
}
