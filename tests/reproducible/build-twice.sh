#!/bin/bash
# build-twice.sh <source tree> <work folder> --trees=<tree>,... <path>...:
# copies the tree's files (those git tracks or would track, changes not yet
# committed included) into two folders of different names and builds what
# ships in each with the default preset, the trees named (those whose
# natives ship) and no tests, one after the other, with a different umask,
# time zone and locale, then compares each path (a file, or a folder's every
# file) under the two build folders byte for byte. The copies have no git
# history, so SOURCE_DATE_EPOCH must be set, as the tree's own build reads it.
# Exit status 0 when everything matches, 1 when something differs.
set -euo pipefail
source_tree=$1
work=$2
[[ $3 == --trees=* ]] || { echo "usage: $0 <source tree> <work folder> --trees=<tree>,... <path>..." >&2; exit 2; }
trees=${3#--trees=}
trees=${trees//,/;}
shift 3
: "${SOURCE_DATE_EPOCH:?set it to the time the builds are to carry}"
export SOURCE_DATE_EPOCH

rm -rf "$work"
# build <folder> <umask> <time zone> <locale>
build() {
  mkdir -p "$1"
  git -C "$source_tree" ls-files -z --cached --others --exclude-standard |
    tar -C "$source_tree" --null -T - -cf - | tar -C "$1" -xf -
  (
    umask "$2"
    export TZ="$3" LC_ALL="$4"
    cd "$1"
    cmake --preset default -DBUILD_TESTING=OFF "-DORNWICK_TREES=$trees" > "$1.log" 2>&1
    cmake --build --preset default >> "$1.log" 2>&1
  ) || { echo "building in $1 failed; see $1.log"; exit 1; }
}
first="$work/first/ornwick"
second="$work/second-build/ornwick-again"
build "$first" 022 UTC C.UTF-8
build "$second" 077 Pacific/Kiritimati C

status=0
for path in "$@"; do
  if diff -rq "$first/build/$path" "$second/build/$path"; then
    echo "same:    $path"
  else
    echo "differs: $path"
    status=1
  fi
done
exit $status
