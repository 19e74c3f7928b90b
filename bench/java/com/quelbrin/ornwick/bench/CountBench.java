package com.quelbrin.ornwick.bench;

import com.quelbrin.ornwick.OrnwickJava;

import java.util.ArrayList;
import java.util.List;
import java.util.Random;

/**
 * The instructions of each call, for callgrind to count (run under
 * {@code valgrind --tool=callgrind --collect-atstart=no}): protect and
 * unprotect at 16, 256 and 4096 characters, ours (an unprotect opening texts
 * from different seals by turns, and one text reopened), the JNI floor,
 * libsodium's XChaCha20-Poly1305 with the layer's nonce, and the pure-Java
 * peer, as {@link CallBench} times them. Each is warmed up on this thread and
 * then counted over a window of calls, which callgrind writes out named
 * {@code <operation>/<whose>/<characters>}; {@link CallgrindCounts} reads
 * them. Instruction counts don't move with the machine's load, as times do;
 * they leave out what the kernel does in a system call.
 *
 * <p>Arguments: the calls to warm up with, and the calls counted.
 */
public final class CountBench {
    private static final int[] SIZES = {16, 256, 4096};

    private interface Calls {
        /** Makes that many calls; returns something of their results, so that none can be left out. */
        long run(int calls) throws Exception;
    }

    private static final class Counted {
        final String name;
        final Calls calls;

        Counted(String name, Calls calls) {
            this.name = name;
            this.calls = calls;
        }
    }

    private CountBench() {
    }

    public static void main(String[] args) throws Exception {
        int warmUps = Integer.parseInt(args[0]);
        int counted = Integer.parseInt(args[1]);
        JavaPeer peer = new JavaPeer();
        List<Counted> all = new ArrayList<>();
        Random random = new Random(20240607L);
        for (int size : SIZES) {
            Texts.OfSize texts = new Texts.OfSize(random, size, peer);
            String text = texts.text;
            String sealed = texts.ours[0];
            int sealedLength = sealed.length();
            String at = "/" + size;
            all.add(new Counted("protect/ours" + at, each(() -> OrnwickJava.CryptProtectData(text).length())));
            all.add(new Counted("unprotect/ours" + at,
                    each(() -> OrnwickJava.CryptUnprotectData(texts.nextOurs()).length())));
            all.add(new Counted("reopen/ours" + at, each(() -> OrnwickJava.CryptUnprotectData(sealed).length())));
            all.add(new Counted("protect/floor" + at, each(() -> JniFloor.floor(text, sealedLength).length())));
            all.add(new Counted("unprotect/floor" + at, each(() -> JniFloor.floor(texts.nextOurs(), size).length())));
            all.add(new Counted("seal/libsodium" + at, calls -> checked(SealingCrypto.sealNanos(size, calls))));
            all.add(new Counted("open/libsodium" + at, calls -> checked(SealingCrypto.openNanos(size, calls))));
            all.add(new Counted("protect/peer" + at, each(() -> peer.protect(text).length())));
            all.add(new Counted("unprotect/peer" + at, each(() -> peer.unprotect(texts.nextPeers()).length())));
        }
        long sink = 0;
        for (Counted figure : all) {
            sink += figure.calls.run(warmUps);
            InstructionCounts.begin();
            sink += figure.calls.run(counted);
            InstructionCounts.end(figure.name);
        }
        System.out.println(all.size() + " figures counted (" + sink + ")");
    }

    private interface Call {
        int run() throws Exception;
    }

    private static Calls each(Call call) {
        return calls -> {
            long sum = 0;
            for (int i = 0; i < calls; ++i)
                sum += call.run();
            return sum;
        };
    }

    private static long checked(long nanos) {
        if (nanos < 0)
            throw new IllegalStateException("the cryptography alone failed");
        return nanos;
    }
}
