CREATE TABLE t (a INT PRIMARY KEY, b CHAR(10), c DOUBLE, d DATE, e FLOAT, pic BLOB(8));
CREATE INDEX ib ON t (b);
INSERT INTO t (a, b, c, d, e) VALUES (1, 'one', 1.5, '2024/01/02', 0.5);
INSERT INTO t (a, b) VALUES (2, 'two, too');
INSERT INTO t (a, b, c, d, e) VALUES (3, 'three', 3.25, '2024/03/04', -1);
.iterate t changed
.sync t
.iterate t changed
.iterate t
INSERT INTO t (a, b, c) VALUES (4, 'say "4"', 4);
UPDATE t SET b = 'TWO' WHERE a = 2;
DELETE FROM t WHERE a = 3;
.iterate t changed
.sync t
.iterate t changed
.sync t
SELECT a, b FROM t WHERE b = 'TWO';
