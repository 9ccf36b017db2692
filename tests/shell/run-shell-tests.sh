#!/bin/sh
# Runs the shell's script tests: sh run-shell-tests.sh <path-to-vendrake-shell> <tests/shell folder> [case...]
#
# Each folder under cases/ is one case of numbered steps that share one fresh database folder:
#   N.args    the shell's arguments, one per line; $DB stands for the database folder
#             (without this file the arguments are just the database folder)
#   N.sql     standard input (without it, an empty input)
#   N.out     expected standard output (without it, none)
#   N.err     expected standard error (without it, none)
#   N.status  expected exit status (without it, 0)
#   N.out.sed a sed script applied to standard output before comparing (for varying text such as times)
# Every other file of the case is copied into the working folder in which the shell runs, so .read can
# name it. Outputs are compared exactly.

if [ $# -lt 2 ]; then
    echo "usage: sh run-shell-tests.sh <vendrake-shell> <tests/shell folder> [case...]" >&2
    exit 2
fi

shell=$1
suite=$2
shift 2
case $shell in
/*) ;;
*) shell=$(pwd)/$shell ;;
esac
if [ ! -x "$shell" ]; then
    echo "run-shell-tests: not an executable: $shell" >&2
    exit 2
fi

if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch_root=/dev/shm
else
    scratch_root=${TMPDIR:-/tmp}
fi
scratch=$(mktemp -d "$scratch_root/vendrake-shell-tests.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT INT TERM

failures=0
passed=0

# Replaces the first $DB of $1 with the database folder and prints the result.
substitute_db() {
    case $1 in
    *'$DB'*) printf '%s' "${1%%\$DB*}$db${1#*\$DB}" ;;
    *) printf '%s' "$1" ;;
    esac
}

# Compares one output of a step; prints a diff and returns 1 when it differs.
compare_output() {
    what=$1
    expected=$2
    actual=$3
    if [ -f "$expected" ]; then
        cp "$expected" "$scratch/expected"
    else
        : >"$scratch/expected"
    fi
    if ! cmp -s "$scratch/expected" "$actual"; then
        echo "  $what differs:"
        diff -u "$scratch/expected" "$actual" | sed 's/^/    /'
        return 1
    fi
    return 0
}

# Runs step $2 of case folder $1; returns 1 when an output or the exit status differs.
run_step() {
    step_dir=$1
    step=$2
    set --
    if [ -f "$step_dir/$step.args" ]; then
        while IFS= read -r arg || [ -n "$arg" ]; do
            set -- "$@" "$(substitute_db "$arg")"
        done <"$step_dir/$step.args"
    else
        set -- "$db"
    fi
    input=/dev/null
    [ -f "$step_dir/$step.sql" ] && input=$step_dir/$step.sql
    (cd "$work" && exec "$shell" "$@") <"$input" >"$scratch/out" 2>"$scratch/err"
    status=$?
    if [ -f "$step_dir/$step.out.sed" ]; then
        sed -f "$step_dir/$step.out.sed" "$scratch/out" >"$scratch/out.edited"
        mv "$scratch/out.edited" "$scratch/out"
    fi
    expected_status=0
    [ -f "$step_dir/$step.status" ] && expected_status=$(cat "$step_dir/$step.status")
    ok=0
    compare_output "step $step: standard output" "$step_dir/$step.out" "$scratch/out" || ok=1
    compare_output "step $step: standard error" "$step_dir/$step.err" "$scratch/err" || ok=1
    if [ "$status" != "$expected_status" ]; then
        echo "  step $step: exit status $status, expected $expected_status"
        ok=1
    fi
    return $ok
}

run_case() {
    dir=$1
    name=$(basename "$dir")
    case_root=$scratch/$name
    db=$case_root/db
    work=$case_root/work
    mkdir -p "$work"
    for file in "$dir"/*; do
        case $(basename "$file") in
        [0-9]*.args | [0-9]*.sql | [0-9]*.out | [0-9]*.err | [0-9]*.status | [0-9]*.out.sed) ;;
        *) cp -R "$file" "$work/" ;;
        esac
    done
    steps=$(ls "$dir" | sed -n 's/^\([0-9][0-9]*\)\..*/\1/p' | sort -n -u)
    if [ -z "$steps" ]; then
        echo "FAIL $name: no steps"
        return 1
    fi
    result=0
    for step in $steps; do
        run_step "$dir" "$step" || result=1
    done
    rm -rf "$case_root"
    return $result
}

run_one() {
    dir=${1%/}
    if run_case "$dir" >"$scratch/report"; then
        passed=$((passed + 1))
        echo "ok   $(basename "$dir")"
    else
        failures=$((failures + 1))
        echo "FAIL $(basename "$dir")"
        cat "$scratch/report"
    fi
}

if [ $# -gt 0 ]; then
    for name in "$@"; do run_one "$suite/cases/$name"; done
else
    for dir in "$suite"/cases/*/; do run_one "$dir"; done
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
