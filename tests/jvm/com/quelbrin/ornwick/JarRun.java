package com.quelbrin.ornwick;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** A run of {@code java -jar ornwick.jar} in a JVM of its own, its standard streams in files. */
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

    /** Starts the JVM at once; {@link Started#finish()} waits for it. */
    static Started start(File folder, byte[] stdin, List<String> jvmOptions, String... args) throws IOException {
        List<String> command = new ArrayList<>();
        command.add(new File(System.getProperty("java.home"), "bin/java").getPath());
        command.add("-Xcheck:jni");
        command.addAll(jvmOptions);
        command.add("-jar");
        command.add(JAR.getPath());
        command.addAll(Arrays.asList(args));
        File in = File.createTempFile("stdin-", "", folder);
        File out = File.createTempFile("stdout-", "", folder);
        File err = File.createTempFile("stderr-", "", folder);
        Files.write(in.toPath(), stdin);
        Process process = new ProcessBuilder(command).redirectInput(in).redirectOutput(out).redirectError(err).start();
        return new Started(process, out, err);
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
        String java = new File(System.getProperty("java.home"), "bin/java").getPath();
        String line = "exec '" + java + "' -Xcheck:jni -jar '" + JAR.getPath() + "' " + command + " " + redirection;
        Process process = new ProcessBuilder("sh", "-c", line).directory(folder).redirectOutput(out).redirectError(err)
                .start();
        return new Started(process, out, err).finish();
    }

    static final class Started {
        private final Process process;
        private final File out;
        private final File err;

        private Started(Process process, File out, File err) {
            this.process = process;
            this.out = out;
            this.err = err;
        }

        JarRun finish() throws Exception {
            int status = process.waitFor();
            return new JarRun(status, Files.readAllBytes(out.toPath()),
                    new String(Files.readAllBytes(err.toPath()), StandardCharsets.UTF_8));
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
