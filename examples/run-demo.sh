#!/bin/sh
# The demo of `make demo`: loads demo.sql into a fresh folder with vendrake-shell, shows what it made,
# asks a few questions, and removes the folder again.
#   sh examples/run-demo.sh <path-to-vendrake-shell>
set -e

if [ $# -ne 1 ]; then
    echo "usage: sh examples/run-demo.sh <path-to-vendrake-shell>" >&2
    exit 2
fi
shell=$1
examples=$(dirname "$0")
folder=$(mktemp -d "${TMPDIR:-/tmp}/vendrake-demo.XXXXXX")
trap 'rm -rf "$folder"' EXIT INT TERM

# Runs one statement or dot-command, showing it as typed at the prompt.
ask() {
    printf '\nvendrake> %s\n' "$1"
    "$shell" "$folder" -c "$1"
}

echo "Loading $examples/demo.sql into $folder"
"$shell" --bail "$folder" <"$examples/demo.sql"
printf '\nFiles of the database:\n'
ls "$folder"

ask ".tables"
ask ".rowcount product"
ask ".rowcount movement"
ask "SELECT id, name, city, since FROM supplier"
ask "SELECT sku, name, price, stock FROM product WHERE supplier = 3 AND stock < 60"
ask "SELECT id, sku, quantity, moved, note FROM movement WHERE quantity <= -38"
ask "SELECT upper(name) AS supplier, year(since) AS since FROM supplier WHERE city = 'Porto' OR city LIKE 'L%'"
ask ".changes on
UPDATE product SET stock = 10 WHERE stock < 5"
ask "SELECT name, stock FROM product WHERE name LIKE 'hammer%'"
