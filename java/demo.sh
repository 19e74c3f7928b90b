#!/usr/bin/env bash
# The main job: protect a sample text with the library just built, then
# recover it. The machine key lives under build/, so no root is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
jar="${ORNWICK_JAR:-build/ornwick.jar}"
library="${ORNWICK_LIBRARY:-build/linux/libOrnwickJava.so}"
export ORNWICK_MACHINE_KEY="$PWD/build/demo/machine.key"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat > "$work/Demo.java" <<'JAVA'
import com.quelbrin.ornwick.OrnwickJava;

public class Demo {
    public static void main(String[] args) {
        String sample = "Ornwick keeps this line on this machine.";
        String protectedText = OrnwickJava.CryptProtectData(sample);
        String recovered = OrnwickJava.CryptUnprotectData(protectedText);
        System.out.println("sample:    " + sample);
        System.out.println("protected: " + protectedText);
        System.out.println("recovered: " + recovered);
        System.exit(sample.equals(recovered) ? 0 : 1);
    }
}
JAVA
java -Dornwick.library.path="$PWD/$library" -cp "$jar" "$work/Demo.java"
