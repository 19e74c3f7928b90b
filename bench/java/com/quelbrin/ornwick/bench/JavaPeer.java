package com.quelbrin.ornwick.bench;

import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.SecureRandom;
import java.util.Base64;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * What a Linux user could write instead, in Java alone: ChaCha20-Poly1305
 * from javax.crypto under a key held in memory, a random nonce from
 * SecureRandom, and java.util.Base64. Ciphers and random sources per
 * thread, since neither is shared well; one cipher seals and another opens,
 * since javax.crypto refuses to set a ChaCha20 cipher up twice in a row with
 * the same nonce, as opening what it has just sealed would.
 */
final class JavaPeer {
    private static final int NONCE_BYTES = 12;

    private final SecretKeySpec key;
    private final ThreadLocal<Cipher> sealers = ThreadLocal.withInitial(JavaPeer::newCipher);
    private final ThreadLocal<Cipher> openers = ThreadLocal.withInitial(JavaPeer::newCipher);
    private final ThreadLocal<SecureRandom> randoms = ThreadLocal.withInitial(SecureRandom::new);

    JavaPeer() {
        byte[] bytes = new byte[32];
        new SecureRandom().nextBytes(bytes);
        key = new SecretKeySpec(bytes, "ChaCha20");
    }

    private static Cipher newCipher() {
        try {
            return Cipher.getInstance("ChaCha20-Poly1305");
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException(e);
        }
    }

    String protect(String text) throws GeneralSecurityException {
        byte[] plain = text.getBytes(StandardCharsets.UTF_8);
        byte[] nonce = new byte[NONCE_BYTES];
        randoms.get().nextBytes(nonce);
        Cipher cipher = sealers.get();
        cipher.init(Cipher.ENCRYPT_MODE, key, new IvParameterSpec(nonce));
        byte[] blob = new byte[NONCE_BYTES + cipher.getOutputSize(plain.length)];
        System.arraycopy(nonce, 0, blob, 0, NONCE_BYTES);
        cipher.doFinal(plain, 0, plain.length, blob, NONCE_BYTES);
        return Base64.getEncoder().encodeToString(blob);
    }

    String unprotect(String text) throws GeneralSecurityException {
        byte[] blob = Base64.getDecoder().decode(text);
        Cipher cipher = openers.get();
        cipher.init(Cipher.DECRYPT_MODE, key, new IvParameterSpec(blob, 0, NONCE_BYTES));
        return new String(cipher.doFinal(blob, NONCE_BYTES, blob.length - NONCE_BYTES), StandardCharsets.UTF_8);
    }
}
