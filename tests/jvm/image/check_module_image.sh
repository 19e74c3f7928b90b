#!/bin/bash
# check_module_image.sh <JDK home> <ornwick.jar> <work folder>: the jar as a
# named module. Compiles the roundtrip module beside this script against it,
# then runs it on the module path and from an image that jlink made of the
# two (with the jar deleted, so that the natives can come only from inside
# the image), each with native access enabled for the library's module:
# each must print "same" and nothing on standard error. On JDK 24 and later
# the image runs once more without that option, and must then warn.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <JDK home> <ornwick.jar> <work folder>" >&2; exit 2; }
jdk=$1
jar=$2
work=$3
here=$(dirname "$0")

source "$here/../../support/fresh_work_folder.sh"
fresh_work_folder "$work"
mkdir -p "$work/tmp"
# The machine key in a private folder of this test's own, made here: a
# protect that made it would announce it on standard error.
mkdir -m 0700 "$work/key"
export ORNWICK_MACHINE_KEY="$work/key/machine.key"
(umask 077 && head -c 32 /dev/urandom > "$ORNWICK_MACHINE_KEY")
cp "$jar" "$work/ornwick.jar"

"$jdk/bin/javac" -Xlint:all -Werror --module-path "$work/ornwick.jar" -d "$work/roundtrip" \
  "$here/roundtrip/module-info.java" "$here/roundtrip/RoundTrip.java"
# The JDK's own modules come from its jmods, or from its run-time image
# when it has none.
"$jdk/bin/jlink" --module-path "$work/ornwick.jar:$work/roundtrip" --add-modules roundtrip --output "$work/image"

failures=0
# run <name> <expected standard error, as a grep -E pattern; empty for none> <java command>...
run() {
  local name=$1 expected_stderr=$2
  shift 2
  local status=0
  "$@" -Dornwick.tmpdir="$work/tmp" > "$work/$name.out" 2> "$work/$name.err" || status=$?
  local problem=""
  if [ "$status" -ne 0 ] || [ "$(cat "$work/$name.out")" != same ]; then
    problem="exit status $status, standard output: $(cat "$work/$name.out")"
  elif [ -z "$expected_stderr" ] && [ -s "$work/$name.err" ]; then
    problem="wrote to standard error"
  elif [ -n "$expected_stderr" ] && ! grep -Eq "$expected_stderr" "$work/$name.err"; then
    problem="did not write /$expected_stderr/ to standard error"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    sed 's/^/  stderr: /' "$work/$name.err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

access=--enable-native-access=com.quelbrin.ornwick
run module_path "" "$jdk/bin/java" "$access" --module-path "$work/ornwick.jar:$work/roundtrip" \
  --module roundtrip/roundtrip.RoundTrip
rm "$work/ornwick.jar"
run image "" "$work/image/bin/java" "$access" --module roundtrip/roundtrip.RoundTrip
major=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$jdk/release")
if [ "$major" -ge 24 ]; then
  # The loader, in its module inside the image (jrt:), is what the JVM names.
  run image_without_native_access "NativeLoader in module com\.quelbrin\.ornwick \(jrt:/com\.quelbrin\.ornwick\)" \
    "$work/image/bin/java" --module roundtrip/roundtrip.RoundTrip
fi
exit $((failures > 0))
