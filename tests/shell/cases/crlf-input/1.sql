CREATE TABLE t (a INT, b VARCHAR(5));
INSERT INTO t VALUES (1, 'x');
.changes on
INSERT INTO t VALUES (2, 'y');
SELECT a, b FROM t
