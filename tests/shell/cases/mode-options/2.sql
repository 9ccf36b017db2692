.mode csv
SELECT a AS b FROM t;
