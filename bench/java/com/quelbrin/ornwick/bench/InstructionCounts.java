package com.quelbrin.ornwick.bench;

/**
 * Marks the window whose instructions callgrind counts on the calling
 * thread: {@link #begin} turns counting on, {@link #end} turns it off and
 * has callgrind write what it counted, under a name. Its library, built for
 * the benchmark only where valgrind's headers are, is named by
 * {@code -Dornwick.bench.counts}.
 */
final class InstructionCounts {
    static {
        System.load(System.getProperty("ornwick.bench.counts"));
    }

    private InstructionCounts() {
    }

    static native void begin();

    static native void end(String name);
}
