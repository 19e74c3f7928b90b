#!/bin/bash
# check_consumer.sh <mvn> <Maven repository> <version> <JDK home> <work folder>:
# builds the Maven project in consumer/ beside this script, as its users
# build, against com.quelbrin:ornwick:<version> (a version or a range) from
# the repository (build/maven): offline, with strict checksums, on the JDK
# given. Its JUnit test round-trips a text through the library under
# Surefire, with native access enabled in its argLine as the README says, so
# the run fails on a warning of the JVM's about it. Debian's system
# repository stands in for the central one: the local repository starts as
# a tree of links to its files, so that nothing is ever written into it and
# only Ornwick's repository is remote, its checksums checked.
set -euo pipefail
mvn=$1
repository=$2
version=$3
jdk=$4
work=$5
here=$(dirname "$0")

rm -rf "$work"
mkdir -p "$work/home" "$work/tmp"
cp -r "$here/consumer" "$work/consumer"
cp -rs /usr/share/maven-repo/. "$work/local-repository/"
# The machine key in a private folder of this test's own; the user's own
# Maven settings and ~/.m2 are not seen.
mkdir -m 0700 "$work/key"
export ORNWICK_MACHINE_KEY="$work/key/machine.key" HOME="$work/home" JAVA_HOME="$jdk"
unset MAVEN_OPTS MAVEN_ARGS

# -o ignores file: repositories unless told otherwise. ornwick.tmpdir
# reaches Surefire's JVM as a user property.
if ! "$mvn" -o -B --strict-checksums -Daether.offline.protocols=file -f "$work/consumer/pom.xml" \
    "-Dmaven.repo.local=$work/local-repository" "-Dornwick.repository=file://$repository" \
    "-Dornwick.version=$version" "-Dornwick.tmpdir=$work/tmp" package > "$work/maven.log" 2>&1; then
  grep -E '^\[(ERROR|WARNING)\]|FAIL' "$work/maven.log" || tail -n 30 "$work/maven.log"
  echo "FAIL: the consumer's build failed; see $work/maven.log"
  exit 1
fi
grep -E '^\[INFO\] Tests run:' "$work/maven.log" | tail -n 1
# What the test's JVM wrote past Surefire, such as the JVM's own warnings.
if grep -h 'WARNING' "$work/consumer/target/surefire-reports/"*.dumpstream 2>/dev/null; then
  echo "FAIL: the test's JVM warned"
  exit 1
fi
echo "ok: com.quelbrin:ornwick:$version built into a Maven project and round-tripped a text on $("$jdk/bin/java" -version 2>&1 | head -n 1)"
