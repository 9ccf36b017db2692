create table t (a int);
CrEaTe INDEX ta ON t (a);
insert into t values (5);
InSeRt INTO t VALUES (6);
.changes on
uPdAtE t SET a = 7 WHERE a = 6;
sElEcT a FROM t;
DROP TABLE t;
select a from t;
