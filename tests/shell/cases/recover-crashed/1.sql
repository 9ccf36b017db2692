.closed t
SELECT * FROM t;
.check t
.closed t
