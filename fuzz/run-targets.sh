#!/bin/sh
# Runs every fuzz target built in BUILD (build-fuzz) for SECONDS each, with the SQL dictionary for the
# statement targets and the seed corpus of a target when there is one (new inputs go to BUILD/corpus/NAME).
# Each target's output goes to BUILD/fuzz-logs/NAME.log; its last lines are shown. Stops at the first
# target that finds a fault (its crash input is written to the current folder by libFuzzer).
# Usage: fuzz/run-targets.sh BUILD SECONDS
set -eu
build=$1
seconds=$2
here=$(dirname "$0")
mkdir -p "$build/fuzz-logs"
for target in "$build"/fuzz/*-fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target" -fuzz)
    set -- -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1
    if [ -f "$here/sql.dict" ] && [ "$name" != table-open ]; then set -- "$@" -dict="$here/sql.dict"; fi
    mkdir -p "$build/corpus/$name"
    set -- "$@" "$build/corpus/$name"
    if [ -d "$here/corpus/$name" ]; then set -- "$@" "$here/corpus/$name"; fi
    echo "-- $name ($seconds s)"
    status=0
    "$target" "$@" > "$build/fuzz-logs/$name.log" 2>&1 || status=$?
    tail -n 6 "$build/fuzz-logs/$name.log"
    if [ "$status" -ne 0 ]; then
        echo "$name failed (exit $status): see $build/fuzz-logs/$name.log"
        exit "$status"
    fi
done
