#!/bin/bash
# check_module_image.sh <JDK home> <ornwick.jar> <work folder> <javac flag>... -- <provider sources>...:
# the jar as a named module. Compiles the roundtrip module beside this
# script against it with the javac flags (the build's own, which
# tests/jvm/CMakeLists.txt passes), then runs it on the module path and from an image that
# jlink made of the two (with the jar deleted, so that the natives can come
# only from inside the image), each with native access enabled for the
# library's module: each must print "same" and nothing on standard error.
# Each runs again on the Windows-like file system (the provider's sources,
# compiled here into a package of their own, since a class on the class path
# can't be in the module's package) with a profile that can't be used: the
# copy then goes to the second place, which the loader uses only where it
# can hold the copy from check to load (com.sun.nio.file.ExtendedOpenOption,
# in jdk.unsupported, which a module run or an image has only when a module
# requires it). On JDK 24 and later the image runs once more without native
# access enabled, and must then warn.
set -euo pipefail
usage="usage: $0 <JDK home> <ornwick.jar> <work folder> <javac flag>... -- <provider sources>..."
[ $# -ge 4 ] || { echo "$usage" >&2; exit 2; }
jdk=$1
jar=$2
work=$3
shift 3
javac_flags=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  javac_flags+=("$1")
  shift
done
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
shift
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

"$jdk/bin/javac" "${javac_flags[@]}" --module-path "$work/ornwick.jar" -d "$work/roundtrip" \
  "$here/roundtrip/module-info.java" "$here/roundtrip/RoundTrip.java"
# The JDK's own modules come from its jmods, or from its run-time image
# when it has none.
mkdir "$work/windows-like-sources"
for source in "$@"; do
  sed 's/^package com\.quelbrin\.ornwick;/package windowslike;/' "$source" > "$work/windows-like-sources/$(basename "$source")"
done
"$jdk/bin/javac" "${javac_flags[@]}" -d "$work/windows-like" "$work"/windows-like-sources/*.java
: > "$work/profile-file"
windows_like=(env "LOCALAPPDATA=$work/profile-file")
windows_like_options=(-Djava.nio.file.spi.DefaultFileSystemProvider=windowslike.WindowsLikeFileSystemProvider
  -cp "$work/windows-like")

"$jdk/bin/jlink" --module-path "$work/ornwick.jar:$work/roundtrip" --add-modules roundtrip --output "$work/image"

failures=0
# run <name> <expected standard error, as a grep -E pattern; empty for none> <java command>...
run() {
  local name=$1 expected_stderr=$2
  shift 2
  local status=0
  "$@" > "$work/$name.out" 2> "$work/$name.err" || status=$?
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

# Each JVM's copies go to this test's own folder, not the machine's.
access=(--enable-native-access=com.quelbrin.ornwick "-Dornwick.tmpdir=$work/tmp")
run module_path "" "$jdk/bin/java" "${access[@]}" --module-path "$work/ornwick.jar:$work/roundtrip" \
  --module roundtrip/roundtrip.RoundTrip
run windows_like_module_path "" "${windows_like[@]}" "$jdk/bin/java" "${access[@]}" "${windows_like_options[@]}" \
  --module-path "$work/ornwick.jar:$work/roundtrip" --module roundtrip/roundtrip.RoundTrip
rm "$work/ornwick.jar"
run image "" "$work/image/bin/java" "${access[@]}" --module roundtrip/roundtrip.RoundTrip
run windows_like_image "" "${windows_like[@]}" "$work/image/bin/java" "${access[@]}" "${windows_like_options[@]}" \
  --module roundtrip/roundtrip.RoundTrip
major=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$jdk/release")
if [ "$major" -ge 24 ]; then
  # The loader, in its module inside the image (jrt:), is what the JVM names.
  run image_without_native_access "NativeLoader in module com\.quelbrin\.ornwick \(jrt:/com\.quelbrin\.ornwick\)" \
    "$work/image/bin/java" "-Dornwick.tmpdir=$work/tmp" --module roundtrip/roundtrip.RoundTrip
fi
exit $((failures > 0))
