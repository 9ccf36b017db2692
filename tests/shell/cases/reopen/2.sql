.tables
.rowcount item
.deleted item
SELECT id, name, qty FROM item;
INSERT INTO item VALUES (4, 'nail', 5);
