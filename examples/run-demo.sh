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
ask "SELECT id, name, city, since FROM supplier ORDER BY name"
ask "SELECT COUNT(*) AS products, MIN(price) AS cheapest, MAX(price) AS dearest, AVG(price) AS average FROM product"
ask "SELECT sku, name, price, stock FROM product WHERE supplier = 3 AND stock < 60 ORDER BY price DESC"
ask "SELECT s.name AS supplier, COUNT(*) AS products, SUM(p.stock) AS stock FROM supplier s, product p WHERE p.supplier = s.id GROUP BY s.name ORDER BY s.name"
ask "SELECT m.moved AS moved, p.name AS product, m.quantity AS quantity, m.note AS note FROM movement m, product p WHERE m.sku = p.sku AND m.quantity <= -38 ORDER BY m.moved"
ask "SELECT note, COUNT(*) AS movements, SUM(quantity) AS net FROM movement GROUP BY note HAVING movements > 30 ORDER BY note"
ask "SELECT upper(name) AS supplier, year(since) AS since FROM supplier WHERE city = 'Porto' OR city LIKE 'L%' ORDER BY since"
ask ".changes on
UPDATE product SET stock = 10 WHERE stock < 5"
ask "SELECT name, stock FROM product WHERE name LIKE 'hammer%' ORDER BY stock DESC, name"
