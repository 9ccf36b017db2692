CREATE TABLE t (a INT);
.closed t
.recover t
.convert t
.check t
.check none
