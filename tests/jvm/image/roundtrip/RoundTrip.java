package roundtrip;

import com.quelbrin.ornwick.OrnwickJava;

/** Protects a text and recovers it; prints "same" and exits 0 when it came back whole. */
public final class RoundTrip {
    private RoundTrip() {
    }

    public static void main(String[] args) {
        String text = "Gr\u00fc\u00dfe aus dem Bild, \u4e16\u754c \ud83d\udd11";
        String sealed = OrnwickJava.CryptProtectData(text);
        String recovered = sealed == null ? null : OrnwickJava.CryptUnprotectData(sealed);
        System.out.println(text.equals(recovered) ? "same" : "differs: " + sealed + " gave " + recovered);
        System.exit(text.equals(recovered) ? 0 : 1);
    }
}
