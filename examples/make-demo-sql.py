#!/usr/bin/env python3
"""Writes demo.sql: the schema and rows of a small hardware-shop inventory.

The rows come from a fixed seed, so the file is the same on every run:
    python3 examples/make-demo-sql.py > examples/demo.sql
"""
import random

SUPPLIERS = [
    ("Ferragens Lima", "Porto"), ("Nordic Tools", "Oslo"), ("Casa Parafuso", "Lisbon"),
    ("Bolt & Nut Co", "Leeds"), ("Werkzeug Haus", "Bremen"), ("Outils Martin", "Lyon"),
    ("Ferreteria Sol", "Seville"), ("Green Garden", "Ghent"), ("Metallo Srl", "Turin"),
    ("Kraków Steel", "Kraków"), ("Atlantic Paint", None), ("O'Connor Timber", "Cork"),
]
KINDS = ["hammer", "screwdriver", "wrench", "drill bit", "saw", "chisel", "tape measure", "pliers",
         "level", "clamp", "file", "trowel", "paint brush", "roller", "sandpaper", "glue", "hinge",
         "padlock", "hook", "bracket"]
SIZES = ["small", "medium", "large", "xl", "mini", "pro", "classic", "heavy duty", "compact", "slim"]
NOTES = ["restock", "sale", "return", "inventory check", "damaged", None]


def quoted(text):
    if text is None:
        return "NULL"
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def main():
    rng = random.Random(2024)
    out = []
    out.append("-- A small hardware-shop inventory: suppliers, the products they deliver, and stock movements.")
    out.append("-- Written by make-demo-sql.py; run it with: vendrake-shell FOLDER < demo.sql")
    out.append("")
    out.append("CREATE TABLE supplier (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, city VARCHAR(30) DEFAULT 'Porto',")
    out.append("    since DATE);")
    out.append("CREATE TABLE product (sku INT PRIMARY KEY, name VARCHAR(40) NOCASE NOT NULL, supplier INT NOT NULL,")
    out.append("    price DOUBLE DEFAULT 0 NOT NULL, stock INT DEFAULT 0 NOT NULL);")
    out.append("CREATE INDEX product_supplier ON product (supplier);")
    out.append("CREATE INDEX product_supplier_name ON product (supplier, name);")
    out.append("CREATE TABLE movement (id INT PRIMARY KEY, sku INT NOT NULL, quantity INT NOT NULL,")
    out.append("    moved DATETIME NOT NULL, note VARCHAR(40));")
    out.append("CREATE INDEX movement_sku ON movement (sku);")
    out.append("")
    for number, (name, city) in enumerate(SUPPLIERS, 1):
        since = "%04d/%02d/%02d" % (rng.randint(1998, 2023), rng.randint(1, 12), rng.randint(1, 28))
        if city is None:
            # The city is left out, so it takes its default.
            out.append("INSERT INTO supplier (id, name, since) VALUES (%d, %s, %s);" % (number, quoted(name), quoted(since)))
        else:
            out.append("INSERT INTO supplier VALUES (%d, %s, %s, %s);" % (number, quoted(name), quoted(city), quoted(since)))
    out.append("")
    skus = []
    for kind in KINDS:
        for size in rng.sample(SIZES, 8):
            sku = 1000 + len(skus) * 7
            skus.append(sku)
            name = "%s %s" % (kind, size)
            supplier = rng.randint(1, len(SUPPLIERS))
            price = rng.randint(99, 8999) / 100
            if rng.random() < 0.1:
                # No stock given: it takes its default, 0.
                out.append("INSERT INTO product (sku, name, supplier, price) VALUES (%d, %s, %d, %s);"
                           % (sku, quoted(name), supplier, price))
            else:
                out.append("INSERT INTO product VALUES (%d, %s, %d, %s, %d);"
                           % (sku, quoted(name), supplier, price, rng.randint(0, 250)))
    out.append("")
    out.append("-- Bulk mode while the movements load: the table grows 100 rows at a time and flushes once at the end.")
    out.append(".rowinc movement 100")
    for number in range(1, 241):
        moved = "2024/%02d/%02d %02d:%02d:%02d:000" % (rng.randint(1, 12), rng.randint(1, 28),
                                                       rng.randint(8, 19), rng.randint(0, 59), rng.randint(0, 59))
        quantity = rng.choice([-1, 1]) * rng.randint(1, 40)
        out.append("INSERT INTO movement VALUES (%d, %d, %d, %s, %s);"
                   % (number, rng.choice(skus), quantity, quoted(moved), quoted(rng.choice(NOTES))))
    out.append(".rowinc movement -1")
    print("\n".join(out))


if __name__ == "__main__":
    main()
