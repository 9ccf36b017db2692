#!/bin/sh
# Peak memory (maximum resident set, /usr/bin/time -v) of vendrake-shell exporting every row of a large
# table with --csv, against a SELECT COUNT(*) that scans the same rows. A benchmark, not a test: it prints
# the figures and judges nothing.
#
#   sh bench/shell-export-memory.sh [vendrake-shell] [rows]     (defaults: build/tools/shell/vendrake-shell, 200000)
set -eu
shell=${1:-build/tools/shell/vendrake-shell}
rows=${2:-200000}
root=/dev/shm
[ -d "$root" ] && [ -w "$root" ] || root=${TMPDIR:-/tmp}
work=$(mktemp -d "$root/vendrake-export-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Two columns: an INT and a 20-odd-character text, loaded in bulk mode.
awk -v rows="$rows" 'BEGIN {
    print "CREATE TABLE big (id INT, name VARCHAR(30));"
    print ".rowinc big 10000"
    for (i = 0; i < rows; i++) printf "INSERT INTO big VALUES (%d, '\''name number %d'\'');\n", i, i
    print ".rowinc big -1"
}' >"$work/load.sql"
"$shell" "$work/db" <"$work/load.sql"

peak() {  # peak resident kilobytes of the shell running its arguments, output thrown away
    /usr/bin/time -v "$shell" "$@" 2>&1 >/dev/null | sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p'
}

export_kb=$(peak --csv "$work/db" -c "SELECT id, name FROM big")
scan_kb=$(peak --csv "$work/db" -c "SELECT COUNT(*) AS n FROM big WHERE name <> ''")
count_kb=$(peak --csv "$work/db" -c "SELECT COUNT(*) AS n FROM big")
echo "rows: $rows; table files: $(du -sk "$work/db" | cut -f1) KB"
echo "peak resident memory, KB:"
echo "  --csv export of every row:           $export_kb"
echo "  SELECT COUNT(*) scanning every row:  $scan_kb"
echo "  SELECT COUNT(*) from the header:     $count_kb"
echo "  export minus scanning count:         $((export_kb - scan_kb))"
