package com.quelbrin.ornwick;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.net.URL;
import java.net.URLConnection;
import java.security.CodeSource;
import java.util.Arrays;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * The native and its digest, read from the jar that holds this class.
 * Class.getResource asks the boot and platform class loaders first, and they
 * look for the name in every module of the runtime: in a JVM that has just
 * started, milliseconds a name. Where the class comes from no jar file (a
 * module image, a folder of classes), and for a name the jar lacks, the
 * class loader looks as before.
 *
 * <p>The digest is read at once; the native's bytes on a thread of their own,
 * where they are also cut into the pieces the check of a copy compares
 * ({@link NativeCopy#pieces}), while the loader walks to and opens the
 * folder the copy is in, which needs them only to compare.
 */
final class BundledResources implements Runnable {
    // Open until the native's bytes are read from it; null when there is no jar.
    private final ZipFile zip;
    private final ZipEntry nativeEntry;
    private final byte[] digest;
    // Written by the reading thread before it sets read, under this
    // object's lock, which the caller waits on.
    private byte[] nativeBytes;
    private String[] nativePieces;
    private Throwable failure;
    private boolean read;

    private BundledResources(ZipFile zip, ZipEntry nativeEntry, byte[] digest) {
        this.zip = zip;
        this.nativeEntry = nativeEntry;
        this.digest = digest;
    }

    /**
     * The digest's bytes read, and the native's started (each a name from
     * the jar's root, starting with '/'), from one opening of the jar.
     */
    static BundledResources read(String nativeResource, String digestResource) throws IOException {
        File jar = ownJar();
        // The class loader has this jar open, and ZipFile shares what it read of it.
        ZipFile zip = jar != null ? new ZipFile(jar) : null;
        try {
            ZipEntry entry = zip != null ? zip.getEntry(nativeResource.substring(1)) : null;
            BundledResources carried = new BundledResources(zip, entry, resource(zip, digestResource));
            if (entry == null) {
                carried.nativeBytes = throughClassLoader(nativeResource);
                if (carried.nativeBytes != null)
                    carried.nativePieces = NativeCopy.pieces(carried.nativeBytes);
                carried.read = true;
                closeQuietly(zip);
            } else {
                carried.startReading();
            }
            return carried;
        } catch (IOException | RuntimeException | Error e) {
            closeQuietly(zip);
            throw e;
        }
    }

    /** The digest's bytes; null when there are none. */
    byte[] digest() {
        return digest;
    }

    /** Whether there is a native to read, told without waiting for its bytes. */
    boolean hasNative() {
        return nativeEntry != null || nativeBytes != null;
    }

    /**
     * The native's bytes as the check of a copy compares them
     * ({@link NativeCopy#pieces}), once {@link #nativeBytes()} has them.
     */
    String[] nativePieces() {
        return nativePieces;
    }

    /** The native's bytes, once read; null when there are none. */
    byte[] nativeBytes() throws IOException {
        boolean interrupted = false;
        synchronized (this) {
            while (!read) {
                try {
                    wait();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
        }
        if (interrupted)
            Thread.currentThread().interrupt();
        if (failure instanceof IOException)
            throw (IOException) failure;
        if (failure instanceof RuntimeException)
            throw (RuntimeException) failure;
        if (failure instanceof Error)
            throw (Error) failure;
        return nativeBytes;
    }

    private void startReading() {
        Thread thread = new Thread(this, "ornwick-jar");
        thread.setDaemon(true);
        try {
            thread.start();
        } catch (OutOfMemoryError noThread) {
            // Where the process may start no more threads, read here.
            readNative();
        }
    }

    /** The reading thread's work. */
    @Override
    public void run() {
        readNative();
    }

    // The native's bytes and pieces, or what failed instead, kept for the caller.
    private void readNative() {
        try (InputStream in = zip.getInputStream(nativeEntry)) {
            nativeBytes = readAll(in, nativeEntry.getSize());
            nativePieces = NativeCopy.pieces(nativeBytes);
        } catch (Throwable e) {
            failure = e;
        } finally {
            closeQuietly(zip);
            synchronized (this) {
                read = true;
                notifyAll();
            }
        }
    }

    // The resource's bytes from zip, else through the class loader; null when there are none.
    private static byte[] resource(ZipFile zip, String resource) throws IOException {
        ZipEntry entry = zip != null ? zip.getEntry(resource.substring(1)) : null;
        if (entry == null)
            return throughClassLoader(resource);
        try (InputStream in = zip.getInputStream(entry)) {
            return readAll(in, entry.getSize());
        }
    }

    private static void closeQuietly(ZipFile zip) {
        try {
            if (zip != null)
                zip.close();
        } catch (IOException e) {
            // Only read from.
        }
    }

    private static byte[] throughClassLoader(String resource) throws IOException {
        URL url = BundledResources.class.getResource(resource);
        if (url == null)
            return null;
        // Not through the jar file the JVM shares between all readers of the
        // jar: it is closed under them when any class loader that read a
        // resource through it is closed.
        URLConnection connection = url.openConnection();
        connection.setUseCaches(false);
        try (InputStream in = connection.getInputStream()) {
            return readAll(in, -1);
        }
    }

    // The jar file this class was loaded from; null when it was not one, or
    // when a security manager won't tell.
    private static File ownJar() {
        try {
            CodeSource source = BundledResources.class.getProtectionDomain().getCodeSource();
            URL location = source != null ? source.getLocation() : null;
            if (location == null || !location.getProtocol().equals("file"))
                return null;
            File file = new File(location.toURI());
            return file.isFile() ? file : null;
        } catch (URISyntaxException | IllegalArgumentException | SecurityException e) {
            return null;
        }
    }

    // size is what the jar's directory says, -1 when unknown: read to the
    // end either way. A known size is read straight into an array of its
    // own, since every page a JVM that has just started touches costs it,
    // on taking and on giving back.
    private static byte[] readAll(InputStream in, long size) throws IOException {
        if (size >= 0 && size < Integer.MAX_VALUE - 8) {
            byte[] bytes = new byte[(int) size];
            int at = 0;
            for (int n; at < bytes.length && (n = in.read(bytes, at, bytes.length - at)) != -1;)
                at += n;
            if (at < bytes.length)
                return Arrays.copyOf(bytes, at);
            int next = in.read();
            if (next == -1)
                return bytes;
            ByteArrayOutputStream longer = new ByteArrayOutputStream(bytes.length + 8192);
            longer.write(bytes);
            longer.write(next);
            return readRest(in, longer);
        }
        return readRest(in, new ByteArrayOutputStream(8192));
    }

    private static byte[] readRest(InputStream in, ByteArrayOutputStream bytes) throws IOException {
        byte[] chunk = new byte[64 * 1024];
        for (int n; (n = in.read(chunk)) != -1;)
            bytes.write(chunk, 0, n);
        return bytes.toByteArray();
    }
}
