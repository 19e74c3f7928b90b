#!/usr/bin/env bash
# make bench: runs every benchmark, each figure over repeated runs, then
# writes the performance page (docs/performance.md) and its chart from the
# medians, judged against bench/targets.tsv.
#
#   run-bench.sh --out DIR --runs N [--benchmark NAME:EXE]... --java JAVA
#                --classpath CP --jar JAR --bare JAR --library LIB --floor LIB
#                [--counts LIB] --compiler TEXT --docs DIR [--gnuplot GNUPLOT]
#                [--wine WIDTH:TREE:DLL]...
#
# Every harness writes Google Benchmark's JSON, to DIR/NAME.json: each
# --benchmark (a Google Benchmark executable), jvm (the whole call),
# startup (the command line's start), counts (instructions per call under
# callgrind, where --counts names the marks' library and valgrind is
# installed) and wine-WIDTH. A Wine width is
# measured when its tree and its DLL exist; the host is built there first.
# The machine key is $ORNWICK_MACHINE_KEY.
set -euo pipefail

benchmarks=()
wines=()
gnuplot=""
counts=""
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2 ;;
        --runs) runs=$2 ;;
        --benchmark) benchmarks+=("$2") ;;
        --java) java=$2 ;;
        --classpath) classpath=$2 ;;
        --jar) jar=$2 ;;
        --bare) bare=$2 ;;
        --library) library=$2 ;;
        --floor) floor=$2 ;;
        --counts) counts=$2 ;;
        --compiler) compiler=$2 ;;
        --docs) docs=$2 ;;
        --gnuplot) gnuplot=$2 ;;
        --wine) wines+=("$2") ;;
        *) echo "run-bench.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done
here=$(cd "$(dirname "$0")" && pwd)
load_before=$(cut -d ' ' -f 1 /proc/loadavg)
mkdir -p "$out" "$docs"
rm -f "$out"/*.json

# Repetitions take turns, so that a change in the machine's load falls on
# ours and on its peers alike.
google_benchmark=(--benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 --benchmark_format=console
    --benchmark_out_format=json)
reports=()
for benchmark in "${benchmarks[@]}"; do
    name=${benchmark%%:*}
    echo "$name: $(basename "${benchmark#*:}")" >&2
    "${benchmark#*:}" "${google_benchmark[@]}" --benchmark_out="$out/$name.json" > /dev/null
    reports+=("$out/$name.json")
done

echo "the whole call through the JVM, the JNI floor, the cryptography of a blob and the pure-Java peer" >&2
# The throughput collector on a fixed heap: collections then cost little and
# cost every figure alike.
"$java" -Xms1g -Xmx1g -XX:+UseParallelGC "-Dornwick.library.path=$library" "-Dornwick.bench.floor=$floor" \
    -cp "$classpath" com.quelbrin.ornwick.bench.CallBench "$runs" "$out/jvm.json"
reports+=("$out/jvm.json")

reports+=("$out/counts.json")
if [ -n "$counts" ] && command -v valgrind > /dev/null; then
    echo "instructions of every call under callgrind, on the calling thread alone" >&2
    # 1,000 calls counted after 30,000 to warm up, each compiled before it
    # is counted (-Xbatch), so that the counts repeat from run to run. A JVM
    # under valgrind now and then dies of a fault in compiled code; the run
    # is then made again.
    for attempt in 1 2 3; do
        rm -rf "$out/callgrind"
        mkdir -p "$out/callgrind"
        if valgrind -q --tool=callgrind --collect-atstart=no --smc-check=all \
            --callgrind-out-file="$out/callgrind/out.%p" \
            "$java" -Xbatch -Xms256m -XX:+UseSerialGC "-Dornwick.library.path=$library" \
            "-Dornwick.bench.floor=$floor" "-Dornwick.bench.counts=$counts" \
            -cp "$classpath" com.quelbrin.ornwick.bench.CountBench 30000 1000 >&2; then
            "$java" -cp "$classpath" com.quelbrin.ornwick.bench.CallgrindCounts "$out/callgrind" 1000 \
                "$out/counts.json"
            break
        fi
        echo "the JVM under callgrind failed (attempt $attempt of 3)" >&2
    done
else
    echo "no valgrind or no marks' library: the instruction counts are left out" >&2
fi

echo "the command line's warm start beside a bare JVM's" >&2
# Nine pairs for each run of the others: one start can take a third longer
# than the next on a VM whose host is busy, and 27 pairs left the median
# ratio 0.1 apart from one make bench to the next.
start_pairs=$((9 * runs))
"$java" -cp "$classpath" com.quelbrin.ornwick.bench.StartBench "$start_pairs" "$java" "$jar" "$bare" \
    "$out/startup.json"
reports+=("$out/startup.json")

for wine in "${wines[@]}"; do
    IFS=: read -r width tree dll <<< "$wine"
    reports+=("$out/wine-$width.json")
    if [ ! -f "$tree/CMakeCache.txt" ] || [ ! -f "$dll" ]; then
        echo "$width: no DLL at $dll; its Wine figures are left out" >&2
        continue
    fi
    echo "$width DLL under Wine beside crypt32" >&2
    cmake --build "$tree" --target ornwick_wine_bench >&2
    bash "$here/../cmake/wine-run.sh" "$tree/bench/wine/ornwick_wine_bench.exe" "$dll" "$width" "$runs" \
        | tr -d '\r' > "$out/wine-$width.json"
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
jvm=$("$java" -version 2>&1 | head -n 1)
# Other work on the machine bounds what 8 threads can reach; the header says how much there was.
load="load average $load_before before, $(cut -d ' ' -f 1 /proc/loadavg) after"
header="CPU: ${cpu:-unknown}, $(nproc) cores, $load; compiler: $compiler; JVM: $jvm; each figure the median of $runs runs ($start_pairs pairs for the start)."
"$java" -cp "$classpath" com.quelbrin.ornwick.bench.PerformancePage "$here/performance.md.in" \
    "$docs/performance.md" "$out/chart.dat" "$here/targets.tsv" "$header" "${reports[@]}"
if [ -n "$gnuplot" ]; then
    "$gnuplot" -e "data='$out/chart.dat'; out='$docs/performance.svg'" "$here/chart.gp"
else
    echo "no gnuplot: the chart, $docs/performance.svg, is left as it was" >&2
fi
echo "written: $docs/performance.md" >&2
