#!/usr/bin/env bash
# make bench: runs every benchmark, each figure over repeated runs, then
# prints one table of their medians beside their peers (bench/BenchTable).
#
#   run-bench.sh --out DIR --runs N [--benchmark NAME:EXE]... --java JAVA
#                --classpath CP --library LIB --floor LIB --compiler TEXT
#                [--wine WIDTH:TREE:DLL]...
#
# Each --benchmark is a Google Benchmark executable; its medians go to
# NAME.csv, where the table finds them as NAME.<benchmark name>, its slashes
# made dots. A Wine width is measured when its tree and its DLL exist;
# the host is built there first. The machine key is $ORNWICK_MACHINE_KEY.
set -euo pipefail

benchmarks=()
wines=()
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2 ;;
        --runs) runs=$2 ;;
        --benchmark) benchmarks+=("$2") ;;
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
load_before=$(cut -d ' ' -f 1 /proc/loadavg)
mkdir -p "$out"
rm -f "$out"/*.csv "$out"/jvm.txt "$out"/wine-*.txt

# Repetitions take turns, so that a change in the machine's load falls on
# ours and on its peers alike.
google_benchmark=(--benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 --benchmark_format=csv)
benchmark_files=()
for benchmark in "${benchmarks[@]}"; do
    name=${benchmark%%:*}
    echo "$name: $(basename "${benchmark#*:}")" >&2
    "${benchmark#*:}" "${google_benchmark[@]}" > "$out/$name.csv"
    benchmark_files+=("$out/$name.csv")
done

echo "the whole call through the JVM, the JNI floor, the cryptography of a blob and the pure-Java peer" >&2
# The throughput collector on a fixed heap: collections then cost little and
# cost every figure alike.
"$java" -Xms1g -Xmx1g -XX:+UseParallelGC "-Dornwick.library.path=$library" "-Dornwick.bench.floor=$floor" \
    -cp "$classpath" com.quelbrin.ornwick.bench.CallBench "$runs" "$out/jvm.txt"

wine_files=()
for wine in "${wines[@]}"; do
    IFS=: read -r width tree dll <<< "$wine"
    wine_files+=("$out/wine-$width.txt")
    if [ ! -f "$tree/CMakeCache.txt" ] || [ ! -f "$dll" ]; then
        echo "$width: no DLL at $dll; its Wine figures are left out" >&2
        continue
    fi
    echo "$width DLL under Wine beside crypt32" >&2
    cmake --build "$tree" --target ornwick_wine_bench >&2
    bash "$here/../cmake/wine-run.sh" "$tree/bench/wine/ornwick_wine_bench.exe" "$dll" "$width" "$runs" \
        | tr -d '\r' > "$out/wine-$width.txt"
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
jvm=$("$java" -version 2>&1 | head -n 1)
# Other work on the machine bounds what 8 threads can reach; the header says how much there was.
load="load average $load_before before, $(cut -d ' ' -f 1 /proc/loadavg) after"
header="CPU: ${cpu:-unknown}, $(nproc) cores, $load; compiler: $compiler; JVM: $jvm; each figure the median of $runs runs."
"$java" -cp "$classpath" com.quelbrin.ornwick.bench.BenchTable "$out/table.md" "$header" \
    "${benchmark_files[@]}" "$out/jvm.txt" "${wine_files[@]}"
