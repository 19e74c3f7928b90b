#!/usr/bin/env bash
# The main job, through the jar's command line: protect a sample text, then
# recover it from its protected text. The machine key lives under build/, so
# no root is needed; its folder is made here, since the library makes a key
# only in a folder that exists.
set -euo pipefail
cd "$(dirname "$0")/.."
jar="${ORNWICK_JAR:-build/ornwick.jar}"
mkdir -p -m 0755 build/demo
export ORNWICK_MACHINE_KEY="$PWD/build/demo/machine.key"

sample="Ornwick keeps this line on this machine: Grüße, ключ, 🔑"
protected="$(printf '%s' "$sample" | java -jar "$jar" protect)"
recovered="$(printf '%s\n' "$protected" | java -jar "$jar" unprotect)"

printf 'sample:     %s\n' "$sample"
printf 'protected:  %s\n' "$protected"
printf 'recovered:  %s\n' "$recovered"
[ "$recovered" = "$sample" ]
