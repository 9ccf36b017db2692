CREATE TABLE t (k INT PRIMARY KEY, name CHAR(20), b BLOB(10), d DATE, e INT DEFAULT 5);
CREATE INDEX i ON t (name);
.import books.csv t
SELECT * FROM t;
.import bad.csv t
SELECT k FROM t WHERE k >= 10;
.import header.csv t
.import hex.csv t
.import quote.csv t
.import missing.csv t
.import bom.csv t
SELECT count(*) AS n FROM t;
