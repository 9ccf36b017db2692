CREATE TABLE t (a INT PRIMARY KEY, s VARCHAR(10));
CREATE INDEX is_ ON t (s);
INSERT INTO t VALUES (1, 'one');
INSERT INTO t VALUES (2, 'two');
INSERT INTO t VALUES (3, 'three');
INSERT INTO t VALUES (4, 'four');
.purge t
DELETE FROM t WHERE a = 2 OR a = 4;
.deleted t
.purge t
.deleted t
.rowcount t
.rowid t
SELECT rowid, a, s FROM t WHERE s = 'three';
.purge missing
