CREATE TABLE t (a INT, b VARCHAR(10));
INSERT INTO t VALUES (1, 'one');
.read rows.sql
