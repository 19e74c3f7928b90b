package com.quelbrin.ornwick;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Standard input for the command line, refused when descriptor 0 is not the
 * caller's to read. Started with standard input closed ({@code <&-}), the
 * JVM opens files of its own and the first of them lands on descriptor 0: on
 * JDK 9 and later its {@code lib/modules}, without close-on-exec. So on Linux
 * descriptor 0 counts as closed when it is missing, when it has close-on-exec
 * (which no descriptor inherited across exec has), or when it is a file of
 * the running Java runtime or of the class path, which no caller protects.
 */
final class StandardInput {
    private static final int O_ACCMODE = 03;
    private static final int O_WRONLY = 01;
    private static final int O_CLOEXEC = 02000000;

    private StandardInput() {
    }

    /** System.in, or a stream whose first read fails with the reason it can't be read. */
    static InputStream open() {
        String problem = problem();
        return problem == null ? System.in : Unreadable.stream(problem);
    }

    // A class of its own, with a factory, so that a start whose standard
    // input can be read never loads it: returned as an InputStream from
    // here, the JVM would load it to check that it is one.
    private static final class Unreadable extends InputStream {
        private final String problem;

        private Unreadable(String problem) {
            this.problem = problem;
        }

        static InputStream stream(String problem) {
            return new Unreadable(problem);
        }

        @Override
        public int read() throws IOException {
            throw new IOException(problem);
        }
    }

    // Null when descriptor 0 may be read, or when this can't be told here.
    // Only java.io's File is asked, and fdinfo read as PosixFolders reads
    // /proc: none of it starts the JDK's file channels.
    private static String problem() {
        File fdinfo = new File("/proc/self/fdinfo");
        if (!fdinfo.isDirectory())
            return null;
        File descriptor = new File(fdinfo, "0");
        // Of this process's own, so nothing can open or close it in between.
        if (!descriptor.exists())
            return "it is closed";
        int flags;
        try {
            flags = flags(PosixFolders.procFile(descriptor, 512));
        } catch (IOException e) {
            return null;
        }
        if (flags < 0)
            return null;
        if ((flags & O_CLOEXEC) != 0 || isTheRuntimesOwn(Paths.get("/proc/self/fd/0")))
            return "it is closed";
        if ((flags & O_ACCMODE) == O_WRONLY)
            return "it is open for writing only";
        return null;
    }

    // The octal "flags:" field of an fdinfo file; -1 when there is none.
    private static int flags(String fdinfo) {
        for (int at = 0; at < fdinfo.length();) {
            int end = fdinfo.indexOf('\n', at);
            if (end < 0)
                end = fdinfo.length();
            if (fdinfo.startsWith("flags:", at))
                return Integer.parseInt(fdinfo.substring(at + "flags:".length(), end).trim(), 8);
            at = end + 1;
        }
        return -1;
    }

    private static boolean isTheRuntimesOwn(Path descriptor) {
        try {
            Path file = Files.readSymbolicLink(descriptor);
            // A pipe or a socket ("pipe:[1234]") is no file of anyone's.
            if (!file.isAbsolute())
                return false;
            if (file.startsWith(Paths.get(System.getProperty("java.home")).toRealPath()))
                return true;
        } catch (IOException | UnsupportedOperationException e) {
            return false;
        }
        for (String entry : System.getProperty("java.class.path", "").split(File.pathSeparator)) {
            try {
                if (!entry.isEmpty() && Files.isSameFile(descriptor, Paths.get(entry)))
                    return true;
            } catch (IOException e) {
                // An entry that doesn't exist is not the one.
            }
        }
        return false;
    }
}
