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
 * The resources this jar carries, read from the jar that holds this class.
 * Class.getResource asks the boot and platform class loaders first, and they
 * look for the name in every module of the runtime: in a JVM that has just
 * started, milliseconds a name. Where the class comes from no jar file (a
 * module image, a folder of classes), and for a name the jar lacks, the
 * class loader looks as before.
 */
final class BundledResources {
    private BundledResources() {
    }

    /**
     * All the bytes of each resource (a name from the jar's root, starting
     * with '/'), from one opening of the jar; null for one there is none of.
     */
    static byte[][] read(String... resources) throws IOException {
        byte[][] found = new byte[resources.length][];
        File jar = ownJar();
        if (jar != null) {
            // The class loader has this jar open, and ZipFile shares what it read of it.
            try (ZipFile zip = new ZipFile(jar)) {
                for (int i = 0; i < resources.length; i++) {
                    ZipEntry entry = zip.getEntry(resources[i].substring(1));
                    if (entry != null) {
                        try (InputStream in = zip.getInputStream(entry)) {
                            found[i] = readAll(in, entry.getSize());
                        }
                    }
                }
            }
        }
        for (int i = 0; i < resources.length; i++) {
            if (found[i] == null)
                found[i] = throughClassLoader(resources[i]);
        }
        return found;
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
