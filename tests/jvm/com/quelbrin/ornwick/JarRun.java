package com.quelbrin.ornwick;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** A run of {@code java -jar ornwick.jar} (or of its Main from the class path) in a JVM of its own, its standard streams in files. */
final class JarRun {
    static final File JAR = new File(System.getProperty("ornwick.test.jar"));

    final int exitStatus;
    final byte[] out;
    final String err;

    private JarRun(int exitStatus, byte[] out, String err) {
        this.exitStatus = exitStatus;
        this.out = out;
        this.err = err;
    }

    /** A run that ended with status, having printed err, its standard output not kept. */
    static JarRun ended(int status, String err) {
        return new JarRun(status, new byte[0], err);
    }

    /** Starts the JVM at once; {@link Started#finish()} waits for it. */
    static Started start(File folder, byte[] stdin, List<String> jvmOptions, String... args) throws IOException {
        return start(folder, stdin, jvmOptions, new HashMap<String, String>(), args);
    }

    /** As {@link #start(File, byte[], List, String...)}, with these variables added to its environment. */
    static Started start(File folder, byte[] stdin, List<String> jvmOptions, Map<String, String> environment,
            String... args) throws IOException {
        return start(folder, stdin, jvmOptions, Arrays.asList("-jar", JAR.getPath()), environment, args);
    }

    /** As {@link #start(File, byte[], List, String...)}, the jar on the class path rather than run with -jar. */
    static Started startFromClassPath(File folder, byte[] stdin, List<String> jvmOptions, String... args)
            throws IOException {
        return start(folder, stdin, jvmOptions, Arrays.asList("-cp", JAR.getPath(), Main.class.getName()),
                new HashMap<String, String>(), args);
    }

    /** As {@link #start(File, byte[], List, Map, String...)}, launch being what the JVM runs (-jar and a jar, or -cp and a class). */
    static Started start(File folder, byte[] stdin, List<String> jvmOptions, List<String> launch,
            Map<String, String> environment, String... args) throws IOException {
        List<String> command = command(jvmOptions, launch, args);
        File in = File.createTempFile("stdin-", "", folder);
        File out = File.createTempFile("stdout-", "", folder);
        File err = File.createTempFile("stderr-", "", folder);
        Files.write(in.toPath(), stdin);
        ProcessBuilder builder = new ProcessBuilder(command).redirectInput(in).redirectOutput(out).redirectError(err);
        builder.environment().putAll(environment);
        Process process = builder.start();
        return new Started(process, out, err, null);
    }

    /**
     * A JVM whose default file system is {@link WindowsLikeFileSystemProvider}
     * (from the class path -Dornwick.test.classes names), running main with
     * args, the text "secret" on its standard input, profile its
     * LOCALAPPDATA and these variables added to its environment.
     */
    static Started startWindowsLike(File folder, String profile, List<String> options, Map<String, String> environment,
            Class<?> main, String... args) throws IOException {
        List<String> jvm = new ArrayList<>(Arrays.asList(
                "-Djava.nio.file.spi.DefaultFileSystemProvider=" + WindowsLikeFileSystemProvider.class.getName(),
                "-XX:-UsePerfData"));
        if (!System.getProperty("java.specification.version").startsWith("1.")
                && Integer.parseInt(System.getProperty("java.specification.version")) >= 22)
            jvm.add("--enable-native-access=ALL-UNNAMED");
        jvm.addAll(options);
        Map<String, String> variables = new HashMap<>(environment);
        variables.put("LOCALAPPDATA", profile);
        String classPath = System.getProperty("ornwick.test.classes") + File.pathSeparator + JAR;
        return start(folder, "secret".getBytes(StandardCharsets.UTF_8), jvm,
                Arrays.asList("-cp", classPath, main.getName()), variables, args);
    }

    /**
     * As {@link #start(File, byte[], List, String...)}, standard input a pipe
     * that a thread fills from stdin until it ends or the JVM stops reading.
     */
    static Started startFedBy(File folder, final InputStream stdin, List<String> jvmOptions, String... args)
            throws IOException {
        File out = File.createTempFile("stdout-", "", folder);
        File err = File.createTempFile("stderr-", "", folder);
        final Process process = new ProcessBuilder(command(jvmOptions, Arrays.asList("-jar", JAR.getPath()), args))
                .redirectOutput(out).redirectError(err).start();
        Thread feeder = new Thread(() -> {
            byte[] buffer = new byte[65536];
            try (OutputStream pipe = process.getOutputStream()) {
                for (int n; (n = stdin.read(buffer)) != -1;)
                    pipe.write(buffer, 0, n);
            } catch (IOException e) {
                // The JVM stopped reading: the pipe is broken.
            }
        });
        feeder.start();
        return new Started(process, out, err, feeder);
    }

    static JarRun run(File folder, byte[] stdin, String... args) throws Exception {
        return start(folder, stdin, new ArrayList<String>(), args).finish();
    }

    /**
     * Runs the jar with one command through {@code sh} in folder, its
     * standard input set up by redirection.
     */
    static JarRun runWithInput(File folder, String redirection, String command) throws Exception {
        File out = File.createTempFile("stdout-", "", folder);
        File err = File.createTempFile("stderr-", "", folder);
        StringBuilder line = new StringBuilder("exec");
        for (String word : command(new ArrayList<String>(), Arrays.asList("-jar", JAR.getPath()), command))
            line.append(" '").append(word).append("'");
        line.append(" ").append(redirection);
        Process process = new ProcessBuilder("sh", "-c", line.toString()).directory(folder).redirectOutput(out)
                .redirectError(err).start();
        return new Started(process, out, err, null).finish();
    }

    // The JVM's command line: launch is what it runs (-jar and the jar, or a
    // class path and a class), args that program's arguments.
    private static List<String> command(List<String> jvmOptions, List<String> launch, String... args) {
        List<String> command = new ArrayList<>(java());
        command.add("-Xcheck:jni");
        // The test's own temporary folder, unless the options name another.
        String tmpdir = System.getProperty(NativeLoader.TMPDIR_PROPERTY);
        if (tmpdir != null)
            command.add("-D" + NativeLoader.TMPDIR_PROPERTY + "=" + tmpdir);
        command.addAll(jvmOptions);
        command.addAll(launch);
        command.addAll(Arrays.asList(args));
        return command;
    }

    // The command that starts a JVM: this one's java, or the whole command
    // -Dornwick.test.java names (split at spaces), since an emulated JVM
    // can't start another by itself and the emulator must come first.
    private static List<String> java() {
        String named = System.getProperty("ornwick.test.java", "").trim();
        if (named.isEmpty())
            return Arrays.asList(new File(System.getProperty("java.home"), "bin/java").getPath());
        return Arrays.asList(named.split(" +"));
    }

    static final class Started {
        private final Process process;
        private final File out;
        private final File err;
        private final Thread feeder; // null when standard input is a file

        private Started(Process process, File out, File err, Thread feeder) {
            this.process = process;
            this.out = out;
            this.err = err;
            this.feeder = feeder;
        }

        JarRun finish() throws Exception {
            int status = process.waitFor();
            if (feeder != null)
                feeder.join();
            return new JarRun(status, Files.readAllBytes(out.toPath()),
                    new String(Files.readAllBytes(err.toPath()), StandardCharsets.UTF_8));
        }
    }

    /** SHA-256 in lowercase hex, as the jar records its natives' digests. */
    static String sha256(byte[] bytes) {
        try {
            StringBuilder hex = new StringBuilder();
            for (byte b : MessageDigest.getInstance("SHA-256").digest(bytes))
                hex.append(String.format("%02x", b & 0xff));
            return hex.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        byte[] buffer = new byte[8192];
        for (int n; (n = in.read(buffer)) != -1;)
            bytes.write(buffer, 0, n);
        return bytes.toByteArray();
    }
}
