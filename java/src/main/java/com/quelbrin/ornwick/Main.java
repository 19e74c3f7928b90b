package com.quelbrin.ornwick;

import java.io.File;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.channels.Channels;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.Locale;

/**
 * The command line, for operators: {@code java -jar ornwick.jar protect},
 * {@code unprotect} or {@code reseal}, the text on standard input; on Linux
 * also the machine key's ring ({@link KeyRing}): {@code rotate-key} and
 * {@code which-key}. A secret is never taken
 * from the command line, where other users could see it, and standard input
 * that is not the caller's (a file of the JVM's on a closed descriptor 0) is
 * refused.
 */
final class Main implements Runnable {
    static final String USAGE = "usage: java -jar ornwick.jar protect   < text           > protected-text\n"
            + "       java -jar ornwick.jar unprotect < protected-text > text\n"
            + "       java -jar ornwick.jar reseal    < protected-text > protected-text\n"
            + "       java -jar ornwick.jar which-key < protected-text\n"
            + "       java -jar ornwick.jar rotate-key\n"
            + "\n"
            + "protect    reads all of standard input as UTF-8 text and prints its protected\n"
            + "           text, one line, sealed to this machine\n"
            + "unprotect  reads protected text (surrounding white space ignored) and writes\n"
            + "           the text it holds exactly, with nothing added\n"
            + "reseal     reads protected text and prints the same text protected under the\n"
            + "           current key, one line; nothing when it can't be opened\n"
            + "which-key  (Linux) prints which key opens the protected text: current, the\n"
            + "           name of a retired key in <key file>.retired/, or none\n"
            + "rotate-key (Linux, as the key's owner) retires the machine key into\n"
            + "           <key file>.retired/, where it still opens its texts, and puts a\n"
            + "           new key in its place; prints what it did, one line\n"
            + "\n"
            + "Exit status: 0 done, 1 the text could not be protected or recovered (which-key:\n"
            + "none), or the key could not be rotated; 2 usage.\n";

    /**
     * The most standard input that can protect. Its text is sealed as
     * modified UTF-8, never shorter than its UTF-8, with a zero byte; and
     * the Base64 of a longer blob than the bridge's limit is longer than a
     * Java string can be. Longer input is refused once that much has been
     * read, not read to its end.
     */
    static final int LONGEST_TEXT_INPUT = Limits.LONGEST_PROTECTED_BLOB - 1;

    /** The most that unprotect reads: protected text is one Java string. */
    static final int LONGEST_PROTECTED_INPUT = Limits.JAVA_MAX_ARRAY_LENGTH;

    private static final String[] COMMANDS = {"protect", "unprotect", "reseal", "which-key", "rotate-key"};
    // The commands whose first use of the native is OrnwickJava's.
    private static final String[] SEALING_COMMANDS = {"protect", "unprotect", "reseal"};

    // On Linux no key of the ring (the current one, the retired ones) opened it.
    private static final String NOT_RECOVERED = "the text could not be recovered: it is damaged, was not protected"
            + " on this machine, or the key it was sealed under is gone (on Linux: no key of the ring opens it)";

    // The flags of an open descriptor, as fdinfo gives them.
    private static final int O_ACCMODE = 03;
    private static final int O_WRONLY = 01;
    private static final int O_CLOEXEC = 02000000;

    // For a sealing command the native loads on a thread of its own while
    // standard input is checked and read (a few milliseconds of a start, on
    // another core): this thread waits for it before its first call
    // (awaitNative), and throws what the loading threw, as that call would have.
    private static Thread loading;
    private static Throwable loadFailure;

    private Main() {
    }

    public static void main(String[] args) {
        if (args.length == 1 && Arrays.asList(SEALING_COMMANDS).contains(args[0])) {
            loading = new Thread(new Main(), "ornwick-native");
            loading.setDaemon(true);
            loading.start();
            if (System.getProperty("os.name", "").startsWith("Linux"))
                loadFolderClasses();
        }
        System.exit(run(args, standardInput(), System.out, System.err));
    }

    /** The loading thread's work: OrnwickJava initialised, which loads the native. */
    @Override
    public void run() {
        try {
            Class.forName(OrnwickJava.class.getName(), true, Main.class.getClassLoader());
        } catch (Throwable e) {
            loadFailure = e;
        }
    }

    // Waits for the native that main started loading, if it did.
    private static void awaitNative() {
        Thread started = loading;
        if (started == null)
            return;
        boolean interrupted = false;
        for (;;) {
            try {
                started.join();
                break;
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted)
            Thread.currentThread().interrupt();
        if (loadFailure instanceof Error)
            throw (Error) loadFailure;
        if (loadFailure instanceof RuntimeException)
            throw (RuntimeException) loadFailure;
    }

    // The JDK's classes behind the opening of the private folder and of the
    // kept copy on Linux that JDK 17's archive of start-up classes lacks:
    // loaded (not initialised) on this thread while the loading thread loads
    // ours from the jar and walks to the folder, where it would load them
    // one by one. Standard input, read after, waits for nothing until the
    // native is loaded. A name a JDK lacks is passed over.
    static final String[] FOLDER_CLASSES = {
        "sun.nio.fs.LinuxFileSystem$SupportedFileFileAttributeViewsHolder",
        "java.nio.file.Path$1",
        "java.nio.file.attribute.FileOwnerAttributeView",
        "java.nio.file.attribute.PosixFileAttributeView",
        "sun.nio.fs.UnixFileAttributeViews$Unix",
        "sun.nio.fs.AbstractBasicFileAttributeView$AttributesBuilder",
        "java.nio.file.Files$AcceptAllFilter",
        "sun.nio.fs.UnixDirectoryStream",
        "sun.nio.fs.UnixSecureDirectoryStream",
        "java.util.concurrent.locks.ReentrantReadWriteLock",
        "java.util.concurrent.locks.ReentrantReadWriteLock$FairSync",
        "java.util.concurrent.locks.ReentrantReadWriteLock$Sync$ThreadLocalHoldCounter",
        "java.util.concurrent.locks.ReentrantReadWriteLock$ReadLock",
        "java.util.concurrent.locks.ReentrantReadWriteLock$WriteLock",
        "sun.nio.fs.UnixSecureDirectoryStream$BasicFileAttributeViewImpl",
        "sun.nio.fs.UnixSecureDirectoryStream$PosixFileAttributeViewImpl",
        "java.nio.file.attribute.PosixFilePermission",
        "sun.nio.fs.UnixFileModeAttribute",
        "sun.nio.fs.UnixChannelFactory",
        "sun.nio.fs.UnixChannelFactory$Flags",
        "sun.nio.fs.UnixChannelFactory$1",
        "sun.nio.ch.FileChannelImpl$Closer",
    };

    private static void loadFolderClasses() {
        for (String name : FOLDER_CLASSES) {
            try {
                Class.forName(name, false, null);
            } catch (ClassNotFoundException | LinkageError | SecurityException e) {
                // This JDK has others; the loader loads what it needs itself.
            }
        }
    }

    static int run(String[] args, InputStream in, OutputStream out, PrintStream err) {
        return run(args, in, out, err, LONGEST_TEXT_INPUT, LONGEST_PROTECTED_INPUT);
    }

    /** {@link #run(String[], InputStream, OutputStream, PrintStream)} with limits of the caller's. */
    static int run(String[] args, InputStream in, OutputStream out, PrintStream err, int longestText,
            int longestProtected) {
        String command = args.length == 1 ? args[0] : "";
        if (command.equals("--help")) {
            return write(USAGE.getBytes(StandardCharsets.US_ASCII), out, err);
        }
        if (!Arrays.asList(COMMANDS).contains(command)) {
            err.print(USAGE);
            err.flush();
            return 2;
        }
        boolean linux = System.getProperty("os.name").startsWith("Linux");
        if (!linux && (command.equals("which-key") || command.equals("rotate-key")))
            return fail(err, command + " is for the Linux sealing layer's key ring; DPAPI keeps and rotates its own keys");
        boolean protect = command.equals("protect");
        int longest = protect ? longestText : longestProtected;
        try {
            if (command.equals("rotate-key"))
                return KeyRing.rotate(out, err);
            ByteBuffer input = readAtMost(in, longest);
            if (input == null)
                return fail(err, "standard input is too long " + (protect ? "to protect" : "to be protected text")
                        + ": more than " + String.format(Locale.ROOT, "%,d", longest) + " bytes");
            if (protect)
                return protect(input, out, err);
            String protectedText = new String(input.array(), 0, input.limit(), StandardCharsets.UTF_8).trim();
            if (command.equals("reseal"))
                return reseal(protectedText, out, err);
            if (command.equals("which-key"))
                return KeyRing.whichKey(protectedText, out, err);
            return unprotect(protectedText, out, err);
        } catch (OutOfMemoryError e) {
            // One array too large for the heap, now gone: there is room to say so.
            return fail(err, "standard input is too large for this JVM's memory: give it more with -Xmx");
        } catch (IOException e) {
            return fail(err, "could not read standard input: " + e.getMessage());
        } catch (LinkageError e) {
            // The native library did not load; its message says why, with a
            // prefix of its own for Java callers, which this one replaces.
            String why = e.getMessage() != null ? e.getMessage() : loadRefused(e.getCause());
            return fail(err, why.replaceFirst("^Ornwick: ", ""));
        }
    }

    // A JVM that refuses the jar native access (JDK 24 and later, with
    // --illegal-native-access=deny) fails the class's initialisation with an
    // error of no message, caused by an IllegalCallerException (Java 9, so
    // not named here).
    private static String loadRefused(Throwable cause) {
        if (cause != null && cause.getClass().getName().equals("java.lang.IllegalCallerException"))
            return cause.getMessage() + ": allow it with java --enable-native-access=ALL-UNNAMED"
                    + " (or =com.quelbrin.ornwick, with the jar on the module path)";
        return "the native library did not load: " + cause;
    }

    private static int reseal(String protectedText, OutputStream out, PrintStream err) {
        awaitNative();
        String text = OrnwickJava.CryptUnprotectData(protectedText);
        if (text == null)
            return fail(err, NOT_RECOVERED);
        return sealed(OrnwickJava.CryptProtectData(text), out, err);
    }

    private static int protect(ByteBuffer input, OutputStream out, PrintStream err) {
        // Strict: a byte that isn't UTF-8 is replaced by U+FFFD, which would
        // change the secret without a word. Told by the text's own UTF-8,
        // which is the input exactly when nothing was replaced (U+FFFD in the
        // input is UTF-8 too, and comes back as it was), rather than by a
        // decoder, which a JVM that has just started makes slowly.
        String text = new String(input.array(), 0, input.limit(), StandardCharsets.UTF_8);
        if (!ByteBuffer.wrap(text.getBytes(StandardCharsets.UTF_8)).equals(input))
            return fail(err, "standard input is not UTF-8 text");
        awaitNative();
        return sealed(OrnwickJava.CryptProtectData(text), out, err);
    }

    // Protected text and a line end, or the failure when there is none.
    private static int sealed(String protectedText, OutputStream out, PrintStream err) {
        if (protectedText == null)
            return fail(err, "the text could not be protected");
        byte[] line = (protectedText + System.lineSeparator()).getBytes(StandardCharsets.US_ASCII);
        return write(line, out, err);
    }

    private static int unprotect(String protectedText, OutputStream out, PrintStream err) {
        awaitNative();
        String text = OrnwickJava.CryptUnprotectData(protectedText);
        if (text == null)
            return fail(err, NOT_RECOVERED);
        ByteBuffer bytes;
        try {
            // A Java program may have protected a lone surrogate, which
            // UTF-8 can't carry; replacing it would change the text.
            bytes = StandardCharsets.UTF_8.newEncoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .encode(CharBuffer.wrap(text));
        } catch (CharacterCodingException e) {
            return fail(err, "the recovered text holds a lone surrogate, which UTF-8 can't carry");
        }
        byte[] output = new byte[bytes.remaining()];
        bytes.get(output);
        return write(output, out, err);
    }

    /**
     * System.in, or a stream whose first read fails with the reason it
     * can't be read: descriptor 0 is refused when it is not the caller's to
     * read. Started with standard input closed ({@code <&-}), the JVM opens
     * files of its own and the first of them lands on descriptor 0: on JDK 9
     * and later its {@code lib/modules}, without close-on-exec. So on Linux
     * descriptor 0 counts as closed when it is missing, when it has
     * close-on-exec (which no descriptor inherited across exec has), or when
     * it is a file of the running Java runtime or of the class path, which no
     * caller protects.
     */
    private static InputStream standardInput() {
        File fdinfo = new File("/proc/self/fdinfo");
        if (!fdinfo.isDirectory())
            return System.in;
        String problem = standardInputProblem(fdinfo);
        if (problem != null)
            return Unreadable.stream(problem);
        // Read through a file channel, the JDK's file channels start on this
        // thread while the loader walks to the native's folder, rather than
        // on the loader's way, where its check of the copy reads through one.
        return Channels.newInputStream(new FileInputStream(FileDescriptor.in).getChannel());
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

    // Null when descriptor 0 may be read, or when this can't be told from
    // fdinfo, /proc's folder of this process's descriptors. Only java.io's
    // File is asked, and fdinfo read as PosixFolders reads /proc.
    private static String standardInputProblem(File fdinfo) {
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

    // All of in, or null as soon as it proves longer than longest bytes:
    // at most longest + 1 are ever held.
    private static ByteBuffer readAtMost(InputStream in, int longest) throws IOException {
        int most = longest + 1;
        byte[] bytes = new byte[Math.min(8192, most)];
        int size = 0;
        for (int n; (n = in.read(bytes, size, bytes.length - size)) != -1;) {
            size += n;
            if (size == most)
                return null;
            if (size == bytes.length)
                bytes = Arrays.copyOf(bytes, (int) Math.min(most, 2L * size));
        }
        return ByteBuffer.wrap(bytes, 0, size);
    }

    // The exit status: 1 when standard output could not take the bytes.
    private static int write(byte[] bytes, OutputStream out, PrintStream err) {
        try {
            out.write(bytes);
            out.flush();
        } catch (IOException e) {
            return fail(err, "could not write standard output: " + e.getMessage());
        }
        // A PrintStream, System.out among them, never throws: it only remembers.
        if (out instanceof PrintStream && ((PrintStream) out).checkError())
            return fail(err, "could not write standard output");
        return 0;
    }

    private static int fail(PrintStream err, String message) {
        err.println("ornwick: " + message);
        err.flush();
        return 1;
    }
}
