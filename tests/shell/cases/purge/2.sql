.rowid t
INSERT INTO t VALUES (5, 'five');
SELECT rowid, a FROM t;
