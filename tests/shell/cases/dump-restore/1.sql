CREATE TABLE person (id INT PRIMARY KEY, name VARCHAR(20) NOCASE NOT NULL, city VARCHAR(10) DEFAULT 'Rio', born DATE, seen DATETIME, score DOUBLE DEFAULT 1.5, n SHORT DEFAULT -3, big LONG, f FLOAT, photo BLOB(2 k));
CREATE INDEX a ON person(city);
CREATE INDEX b ON person(name, born);
CREATE TABLE pair (a INT, b VARCHAR(5), PRIMARY KEY (a, b));
INSERT INTO person (id, name, born, seen, big, f) VALUES (1, 'Ann \'q\' b\\s', '2001/02/03', '2020/05/06 07:08:09:010', 9000000000, 0.1);
INSERT INTO person (id, name) VALUES (2, 'two
lines; -- no /* */');
INSERT INTO person (id, name, city, score) VALUES (3, 'nulls', NULL, NULL);
INSERT INTO person (id, name) VALUES (5, 'crinside');
INSERT INTO pair VALUES (1, 'x');
DELETE FROM person WHERE id = 3;
INSERT INTO person (id, name) VALUES (4, 'after delete');
