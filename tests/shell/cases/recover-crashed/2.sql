.recover t
.closed t
.check t
.rowcount t
.deleted t
SELECT a, b FROM t;
INSERT INTO t VALUES (4, 'four');
SELECT rowid, a FROM t WHERE a = 4;
