.rowid item
SELECT name FROM item WHERE id = 4;
INSERT INTO item VALUES (1, 'dup', 1);
