package com.quelbrin.ornwick.bench;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;

/** A bare JVM's start for StartBench: reads standard input and prints how long it was. */
public final class BareStart {
    private BareStart() {
    }

    public static void main(String[] args) throws IOException {
        InputStream in = System.in;
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        byte[] chunk = new byte[8192];
        for (int n; (n = in.read(chunk)) != -1;)
            bytes.write(chunk, 0, n);
        System.out.println(bytes.size());
    }
}
