.log commands.log
CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(20));
INSERT INTO t VALUES (1, 'it\'s');
.rowinc t 5
INSERT INTO t VALUES (2, 'two
lines');
.rowinc t -1
DELETE FROM t WHERE a = 1;
.log off
INSERT INTO t VALUES (3, 'not logged');
.dropdb
.replay commands.log
SELECT rowid, a, b FROM t;
.deleted t
.replay missing-connection.log
SELECT COUNT(*) AS n FROM t;
