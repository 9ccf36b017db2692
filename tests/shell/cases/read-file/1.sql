.read schema.sql
.read missing.sql
SELECT a, b FROM t;
