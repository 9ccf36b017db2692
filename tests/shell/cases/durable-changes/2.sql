SELECT id, item, qty FROM stock WHERE qty > 5;
SELECT COUNT(*) AS n FROM stock;
.rowcount stock
.deleted stock
.rowid stock
