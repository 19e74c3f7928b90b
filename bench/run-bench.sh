#!/usr/bin/env bash
# make bench: runs every benchmark, each figure over repeated runs, then
# prints one table of their medians beside their peers (bench/BenchTable).
#
#   run-bench.sh --out DIR --runs N --codec EXE --text EXE --java JAVA
#                --classpath CP --library LIB --floor LIB --compiler TEXT
#                [--wine WIDTH:SUB_BUILD:DLL]...
#
# A Wine width is measured when its sub-build and its DLL exist; the host is
# built there first. The machine key is $ORNWICK_MACHINE_KEY.
set -euo pipefail

wines=()
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2 ;;
        --runs) runs=$2 ;;
        --codec) codec=$2 ;;
        --text) text=$2 ;;
        --java) java=$2 ;;
        --classpath) classpath=$2 ;;
        --library) library=$2 ;;
        --floor) floor=$2 ;;
        --compiler) compiler=$2 ;;
        --wine) wines+=("$2") ;;
        *) echo "run-bench.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rm -f "$out"/codec.csv "$out"/text.csv "$out"/jvm.txt "$out"/wine-*.txt

# Repetitions take turns, so that a change in the machine's load falls on
# ours and on its peers alike.
google_benchmark=(--benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 --benchmark_format=csv)
echo "codec: ours beside OpenSSL, libsodium, libb64 and memcpy" >&2
"$codec" "${google_benchmark[@]}" > "$out/codec.csv"
echo "the plaintext check beside strlen and memchr" >&2
"$text" "${google_benchmark[@]}" > "$out/text.csv"

echo "the whole call through the JVM, the JNI floor, the sealing cryptography and the pure-Java peer" >&2
# The throughput collector on a fixed heap: collections then cost little and
# cost every figure alike.
"$java" -Xms1g -Xmx1g -XX:+UseParallelGC "-Dornwick.library.path=$library" "-Dornwick.bench.floor=$floor" \
    -cp "$classpath" com.quelbrin.ornwick.bench.CallBench "$runs" "$out/jvm.txt"

wine_files=()
for wine in "${wines[@]}"; do
    IFS=: read -r width sub_build dll <<< "$wine"
    wine_files+=("$out/wine-$width.txt")
    if [ ! -f "$sub_build/CMakeCache.txt" ] || [ ! -f "$dll" ]; then
        echo "$width: no DLL at $dll; its Wine figures are left out" >&2
        continue
    fi
    echo "$width DLL under Wine beside crypt32" >&2
    cmake --build "$sub_build" --target ornwick_wine_bench >&2
    bash "$here/../cmake/wine-run.sh" "$sub_build/bench/ornwick_wine_bench.exe" "$dll" "$width" "$runs" \
        | tr -d '\r' > "$out/wine-$width.txt"
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
jvm=$("$java" -version 2>&1 | head -n 1)
header="CPU: ${cpu:-unknown}, $(nproc) cores; compiler: $compiler; JVM: $jvm; each figure the median of $runs runs."
"$java" -cp "$classpath" com.quelbrin.ornwick.bench.BenchTable "$out/table.md" "$header" \
    "$out/codec.csv" "$out/text.csv" "$out/jvm.txt" "${wine_files[@]}"
