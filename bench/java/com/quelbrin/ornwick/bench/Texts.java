package com.quelbrin.ornwick.bench;

import com.quelbrin.ornwick.OrnwickJava;

import java.util.Random;

/**
 * The texts the call harnesses protect and unprotect: random printable ASCII
 * of a given length, and sets of protected texts that an unprotect opens by
 * turns ({@link #next}), each from a seal of its own, as texts come in real
 * use from other threads, processes or days. The peer's cipher won't take
 * one nonce twice in a row, so it too opens a set by turns.
 */
final class Texts {
    /** How many texts, each from a seal of its own, an unprotect opens by turns. */
    static final int ROTATION = 64;

    /** The texts of one size: the text, its sets sealed by ours and by the peer, and the turns taken. */
    static final class OfSize {
        final String text;
        final String[] ours;
        final String[] peers;
        private final ThreadLocal<int[]> turn = ThreadLocal.withInitial(() -> new int[1]);

        OfSize(Random random, int size, JavaPeer peer) throws Exception {
            text = random(random, size);
            ours = sealedEachOnAThreadOfItsOwn(text);
            peers = new String[ROTATION];
            for (int i = 0; i < ROTATION; ++i) {
                peers[i] = peer.protect(text);
                if (!text.equals(peer.unprotect(peers[i])))
                    throw new IllegalStateException("the Java peer's round trip gave a wrong result");
            }
        }

        /** Ours, the next of the set on this thread. */
        String nextOurs() {
            return ours[next(turn)];
        }

        /** The peer's, the next of its set on this thread. */
        String nextPeers() {
            return peers[next(turn)];
        }
    }

    private Texts() {
    }

    static String random(Random random, int size) {
        StringBuilder text = new StringBuilder(size);
        for (int i = 0; i < size; ++i) {
            text.append((char) ('!' + random.nextInt(94)));
        }
        return text.toString();
    }

    /**
     * ROTATION protected texts of text, each sealed on a thread of its own and
     * so under a nonce prefix of its own: opening each derives its subkey.
     */
    private static String[] sealedEachOnAThreadOfItsOwn(String text) throws InterruptedException {
        String[] sealed = new String[ROTATION];
        for (int i = 0; i < ROTATION; ++i) {
            int at = i;
            Thread sealer = new Thread(() -> sealed[at] = OrnwickJava.CryptProtectData(text));
            sealer.start();
            sealer.join();
            if (sealed[at] == null || !text.equals(OrnwickJava.CryptUnprotectData(sealed[at])))
                throw new IllegalStateException("our round trip gave a wrong result");
        }
        return sealed;
    }

    private static int next(ThreadLocal<int[]> turn) {
        int[] at = turn.get();
        at[0] = (at[0] + 1) % ROTATION;
        return at[0];
    }
}
