package com.quelbrin.ornwick;

import java.io.ByteArrayInputStream;
import java.io.Closeable;
import java.io.IOException;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.List;

/**
 * A folder of this user's alone, opened once, where copies of a bundled
 * native are made, checked, renamed, loaded and deleted. Each platform's
 * rules live in a class of its own: {@link PosixFolder} works relative to
 * the opened folder and never through a link; {@link WindowsFolder} works by
 * path in a folder that the user's profile or its access list keeps private,
 * and allows for files that Windows won't let go of at once.
 */
interface PrivateFolder extends Closeable {
    /**
     * Ten minutes: younger than this, a transient copy or a folder made for
     * one run may still be in use by a JVM that is starting.
     */
    long STALE_AFTER_MILLIS = 10 * 60 * 1000;

    Path path();

    default Path file(String name) {
        return path().resolve(name);
    }

    /** A new file for writing, readable and writable by this user alone; fails if name is taken. */
    SeekableByteChannel create(String name) throws IOException;

    SeekableByteChannel read(String name) throws IOException;

    /** What name is, not what a link there points to; null when there is nothing. */
    BasicFileAttributes attributes(String name) throws IOException;

    /** Whether name, whose attributes are those given, is a regular file of this user's that no one else may write. */
    boolean isOwnFile(String name, BasicFileAttributes attributes) throws IOException;

    /** Renames from to to in one step, replacing what to named. */
    void rename(String from, String to) throws IOException;

    void delete(String name) throws IOException;

    /** Deletes name if it can; Windows keeps a loaded DLL's file. */
    default void deleteIfAble(String name) {
        try {
            delete(name);
        } catch (IOException e) {
            // Left for a later start's sweep.
        }
    }

    List<String> names() throws IOException;

    /**
     * What {@link #pin(String)} gives where there is nothing to hold. Closing
     * a ByteArrayInputStream has no effect, and the JVM has loaded its class
     * before main, where a class of this jar's would cost a JVM that has
     * just started a few tenths of a millisecond.
     */
    Closeable NOTHING_HELD = new ByteArrayInputStream(new byte[0]);

    /**
     * Keeps name as it is until the result is closed, so that what was
     * checked is what is loaded; {@link #NOTHING_HELD} where no other user
     * can change the folder anyway.
     */
    Closeable pin(String name) throws IOException;

    /**
     * Where another user holds name here, and it can't be replaced, a
     * folder made for this run beside this one to load from instead; null
     * where there is none to make.
     */
    default PrivateFolder besideForThisRun(String name) throws IOException {
        return null;
    }

    /** Whether a refused rename may be a scanner's brief hold on a file just written, worth trying again. */
    boolean mayHoldBriefly();

    /**
     * Whether a copy loaded here outlives its JVM's use of it, until a later
     * start deletes it (Windows keeps a loaded DLL's file), so that every
     * start sweeps; elsewhere only a JVM killed while writing a copy leaves
     * one, and the next start that writes a copy sweeps.
     */
    boolean keepsLoadedCopies();

    /** Closes the folder; one made for this run is emptied of this user's files and removed, as far as it can be. */
    @Override
    void close();

    /** Deletes the regular files of this user's in the folder, as far as it can. */
    default void deleteOwnFiles() throws IOException {
        for (String name : names()) {
            BasicFileAttributes attributes = attributes(name);
            if (attributes != null && isOwnFile(name, attributes))
                deleteIfAble(name);
        }
    }

    /**
     * Whether what attributes describe, under the name of a folder made for
     * one run, is one that a run left behind for a sweep: a folder, not a
     * link, last changed before staleBefore. Whose it is each platform tells.
     */
    static boolean leftByARun(BasicFileAttributes attributes, long staleBefore) {
        return attributes.isDirectory() && !attributes.isSymbolicLink() && !attributes.isOther()
                && attributes.lastModifiedTime().toMillis() < staleBefore;
    }

    static void closeQuietly(Closeable closeable) {
        try {
            if (closeable != null)
                closeable.close();
        } catch (IOException e) {
            // Nothing was written through it.
        }
    }
}
