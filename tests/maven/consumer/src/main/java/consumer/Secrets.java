package consumer;

import com.quelbrin.ornwick.OrnwickJava;

/** Keeps a secret as protected text, as a program that uses Ornwick would. */
public final class Secrets {
    private Secrets() {
    }

    /** The text protected and recovered again; null when either step failed. */
    public static String roundTrip(String text) {
        String sealed = OrnwickJava.CryptProtectData(text);
        return sealed == null ? null : OrnwickJava.CryptUnprotectData(sealed);
    }
}
