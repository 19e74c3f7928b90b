package com.quelbrin.ornwick;

import java.io.File;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;

/**
 * Class loaders of one JVM over the jar, each loading the bundled native
 * through the loader of its own at the same moment: they meet at every step
 * that JVMs starting side by side meet. With user.home set for the run, the
 * cache folder (XDG_CACHE_HOME unset) and the Windows profile (LOCALAPPDATA
 * unset) are in it.
 */
final class RacingClassLoaders {
    static final int LOADERS = 8;

    private RacingClassLoaders() {
    }

    /**
     * Rounds in a JVM of its own: args are the number of rounds and a folder,
     * in which round i runs with home round-i and temporary folder
     * round-i/tmp. Prints what failed; exits 1 if anything did.
     */
    public static void main(String[] args) throws Exception {
        int rounds = Integer.parseInt(args[0]);
        boolean failed = false;
        ExecutorService threads = Executors.newFixedThreadPool(LOADERS);
        try {
            for (int round = 0; round < rounds; round++) {
                File home = new File(args[1], "round-" + round);
                File tmpdir = new File(home, "tmp");
                if (!tmpdir.mkdirs())
                    throw new IllegalStateException("could not make " + tmpdir);
                for (String failure : loadAtOnce(threads, tmpdir, home)) {
                    System.out.println("round " + round + ": " + failure);
                    failed = true;
                }
            }
        } finally {
            threads.shutdownNow();
        }
        System.exit(failed ? 1 : 0);
    }

    /**
     * LOADERS class loaders, on threads, load the native and make a round
     * trip once all are ready, with tmpdir as the temporary folder and home
     * as user.home; what went wrong, one entry per loader that failed.
     */
    static List<String> loadAtOnce(ExecutorService threads, File tmpdir, File home) throws Exception {
        String previousTmpdir = System.setProperty(NativeLoader.TMPDIR_PROPERTY, tmpdir.getPath());
        String previousHome = System.setProperty("user.home", home.getPath());
        CyclicBarrier ready = new CyclicBarrier(LOADERS);
        List<Future<String>> loads = new ArrayList<>();
        try {
            for (int i = 0; i < LOADERS; i++) {
                loads.add(threads.submit(() -> {
                    try (URLClassLoader loader = LoaderTest.isolated(JarRun.JAR)) {
                        Class<?> ornwick = Class.forName(OrnwickJava.class.getName(), false, loader);
                        ready.await(1, TimeUnit.MINUTES);
                        Class.forName(ornwick.getName(), true, loader);
                        String sealed = (String) ornwick.getMethod("CryptProtectData", String.class).invoke(null, "x");
                        Object opened = ornwick.getMethod("CryptUnprotectData", String.class).invoke(null, sealed);
                        return "x".equals(opened) ? null : "the round trip gave " + opened;
                    } catch (Throwable e) {
                        StringWriter trace = new StringWriter();
                        e.printStackTrace(new PrintWriter(trace));
                        return trace.toString();
                    }
                }));
            }
            List<String> failures = new ArrayList<>();
            for (Future<String> load : loads) {
                String failure = load.get(2, TimeUnit.MINUTES);
                if (failure != null)
                    failures.add(failure);
            }
            return failures;
        } finally {
            LoaderTest.restore(NativeLoader.TMPDIR_PROPERTY, previousTmpdir);
            LoaderTest.restore("user.home", previousHome);
        }
    }
}
