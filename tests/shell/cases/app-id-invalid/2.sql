CREATE TABLE t (a INT);
.tables
