.tables
CREATE TABLE zeta (a INT);
CREATE TABLE alpha (a INT);
CREATE TABLE mid (a INT);
.tables
.exists alpha
.exists beta
.rowinc alpha 50
INSERT INTO alpha VALUES (1);
INSERT INTO alpha VALUES (2);
INSERT INTO alpha VALUES (3);
.rowinc alpha -1
DELETE FROM alpha WHERE a = 2;
.rowcount alpha
.deleted alpha
.rowid alpha
.rowcount zeta
.dropdb
.tables
.exists alpha
.dropdb
CREATE TABLE fresh (a INT);
INSERT INTO fresh VALUES (9);
.tables
