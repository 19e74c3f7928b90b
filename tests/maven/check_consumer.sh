#!/bin/bash
# check_consumer.sh maven|gradle <mvn or gradle> <Maven repository> <version> <JDK home> <work folder>:
# builds the project in consumer/ beside this script, as its users build it
# with Maven (pom.xml) or Gradle (build.gradle), against
# com.quelbrin:ornwick:<version> (a version or a range) from the repository
# (build/maven), offline, on the JDK given. Its JUnit test round-trips a text
# through the library, with native access enabled as the README says, and a
# warning of the test's JVM about it fails the run. Debian's system
# repository stands in for the central one. For Maven the local repository
# starts as a tree of links to its files, so that nothing is ever written
# into it and Ornwick's is the only remote repository, its checksums
# checked strictly.
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: $0 maven|gradle <program> <repository> <version> <JDK home> <work folder>" >&2; exit 2; }
tool=$1
program=$2
repository=$3
version=$4
jdk=$5
work=$6
here=$(dirname "$0")

source "$here/../support/fresh_work_folder.sh"
fresh_work_folder "$work"
mkdir -p "$work/home" "$work/tmp"
cp -r "$here/consumer" "$work/consumer"
# The machine key in a private folder of this test's own. Java takes the
# home folder from the password file, not $HOME, so the user's own ~/.m2
# and ~/.gradle are kept out of reach by name.
mkdir -m 0700 "$work/key"
export ORNWICK_MACHINE_KEY="$work/key/machine.key" HOME="$work/home" JAVA_HOME="$jdk"
export MAVEN_OPTS="-Duser.home=$work/home" GRADLE_USER_HOME="$work/home/.gradle"
unset MAVEN_ARGS GRADLE_OPTS JAVA_TOOL_OPTIONS

case $tool in
  maven)
    cp -rs /usr/share/maven-repo/. "$work/local-repository/"
    # -o ignores file: repositories unless told otherwise. ornwick.tmpdir
    # reaches Surefire's JVM as a user property.
    build=("$program" -o -B --strict-checksums -Daether.offline.protocols=file -f "$work/consumer/pom.xml"
           "-Dmaven.repo.local=$work/local-repository" "-Dornwick.repository=file://$repository"
           "-Dornwick.version=$version" "-Dornwick.tmpdir=$work/tmp" package)
    # What the test's JVM wrote past Surefire, such as the JVM's own warnings.
    jvm_output="$work/consumer/target/surefire-reports/*.dumpstream"
    ;;
  gradle)
    build=("$program" --offline --no-daemon --console=plain -p "$work/consumer"
           "-PornwickRepository=file://$repository" "-PornwickVersion=$version" "-PornwickTmpdir=$work/tmp" test)
    jvm_output="$work/consumer/build/test-results/test/*.xml"
    ;;
  *)
    echo "usage: $0 maven|gradle <program> <repository> <version> <JDK home> <work folder>" >&2
    exit 2
    ;;
esac

if ! "${build[@]}" > "$work/build.log" 2>&1; then
  grep -E '^\[(ERROR|WARNING)\]|FAIL|rror' "$work/build.log" || tail -n 30 "$work/build.log"
  echo "FAIL: the consumer's build failed; see $work/build.log"
  exit 1
fi
# shellcheck disable=SC2086 # the pattern, expanded now that the build wrote its files
if grep -h 'WARNING: .*native' $jvm_output 2>/dev/null; then
  echo "FAIL: the test's JVM warned"
  exit 1
fi
# Each build's record of the tests it ran.
if ! grep -Eq '^\[INFO\] Tests run: [1-9]|tests="[1-9]' "$work/build.log" "$work/consumer/build/test-results/test/"*.xml 2>/dev/null; then
  echo "FAIL: no test ran; see $work/build.log"
  exit 1
fi
echo "ok: $tool built com.quelbrin:ornwick:$version into a project that round-tripped a text on $("$jdk/bin/java" -version 2>&1 | head -n 1)"
