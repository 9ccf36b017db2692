#!/bin/sh
# On a terminal the shell follows a "not closed properly" error with a hint naming .recover; in batch mode
# the error stays one line. sh terminal-hint.sh <vendrake-shell> <folder of a table not closed properly>
# Needs script(1) for a terminal; exits 77 (skipped) without it.
shell=$1
fixture=$2
command -v script >/dev/null 2>&1 || exit 77
root=/dev/shm
[ -d "$root" ] && [ -w "$root" ] || root=${TMPDIR:-/tmp}
work=$(mktemp -d "$root/vendrake-hint.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
status=0

cp -R "$fixture" "$work/db"
(printf 'SELECT * FROM t;\n'; sleep 1; printf '.quit\n') | script -qec "$shell $work/db" /dev/null | tr -d '\r' >"$work/terminal"
if ! grep -q 'vendrake.TableNotClosedException: Table not closed properly: t\.$' "$work/terminal" ||
    ! grep -q '^hint: t was open when its program stopped; \.recover t ' "$work/terminal"; then
    echo "terminal: no error line followed by the hint:"
    cat "$work/terminal"
    status=1
fi

printf 'SELECT * FROM t;\n' | "$shell" "$work/db" >/dev/null 2>"$work/batch"
if [ "$(cat "$work/batch")" != "vendrake.TableNotClosedException: Table not closed properly: t." ]; then
    echo "batch: the error is not exactly one line:"
    cat "$work/batch"
    status=1
fi
exit $status
