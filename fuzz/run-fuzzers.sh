#!/usr/bin/env bash
# run-fuzzers.sh BUILD_DIR SEEDS_DIR FLAG... -- NAME...: runs each fuzz
# target for $FUZZ_SECONDS (60 by default) with libFuzzer's FLAGs (the ones
# fuzz/CMakeLists.txt gives its tests too) over its seeds and what earlier
# runs found, and prints what was tried, how many times and what came out:
# executions and coverage.
set -uo pipefail
build=$1
seeds=$2
shift 2
flags=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    flags+=("$1")
    shift
done
[ $# -gt 0 ] && shift
seconds=${FUZZ_SECONDS:-60}

describe() {
    case $1 in
    decode) echo "the decoder on arbitrary text" ;;
    round_trip) echo "encode then decode on arbitrary bytes" ;;
    ietf_aead) echo "the ChaCha20-Poly1305 cipher against libsodium's, sealing and opening intact and damaged bytes" ;;
    chacha_rows) echo "the row-wise ChaCha20 blocks and HChaCha20 on every path, and Poly1305 in one call, against libsodium's" ;;
    seal) echo "the seal and the open with kept subkeys against libsodium's XChaCha20-Poly1305, across key changes" ;;
    text_scan) echo "the plaintext scan against a reading from the rule, a character at a time, on arbitrary bytes" ;;
    unprotect) echo "the unprotect entry point over the Linux sealing layer, on arbitrary and on damaged real protected text" ;;
    *) echo "$1" ;;
    esac
}

grouped() { sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta' <<<"$1"; }

status=0
for name in "$@"; do
    log="$build/fuzz_$name.log"
    echo "fuzz_$name: $(describe "$name"), $seconds s"
    "$build/fuzz_$name" -max_total_time="$seconds" "${flags[@]}" \
        -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$seeds/$name" >"$log" 2>&1
    result=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    read -r edges features corpus < <(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1 |
        sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 \2 \3/')
    if [ "$result" -eq 0 ]; then
        outcome="no crash, leak or failed check"
    else
        status=1
        outcome="FAILED: see $(grep -o 'Test unit written to .*' "$log" | tail -1 || echo "$log")"
        tail -40 "$log"
    fi
    summary="$(grouped "${executions:-0}") executions, ${edges:-?} edges and ${features:-?} features covered, corpus of ${corpus:-?}"
    echo "fuzz_$name: $summary: $outcome"
done
exit $status
