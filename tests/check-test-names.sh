#!/bin/sh
# Checks the names ctest lists for this build: each at most 120 characters, of letters, digits and
# _ . / - only (a parametrised test needs a name generator, or its name ends in the value's raw bytes).
# Usage: sh check-test-names.sh <ctest> <build folder>
set -eu
ctest=$1
build=$2
names=$(cd "$build" && "$ctest" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/ (Disabled)$//')
if [ -z "$names" ]; then
    echo "check-test-names: ctest -N listed no tests" >&2
    exit 1
fi
bad=$(printf '%s\n' "$names" | awk 'length($0) > 120 || $0 !~ /^[A-Za-z0-9_.\/-]+$/')
if [ -n "$bad" ]; then
    echo "test names over 120 characters or with other characters than letters, digits and _ . / -:"
    printf '%s\n' "$bad"
    exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) test names checked"
