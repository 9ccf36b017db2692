CREATE TABLE pair (a INT, b VARCHAR(5), PRIMARY KEY (a, b));
INSERT INTO pair VALUES (1, 'x');
CREATE TABLE person (id INT PRIMARY KEY, name VARCHAR(20) NOCASE NOT NULL, city VARCHAR(10) DEFAULT 'Rio', born DATE, seen DATETIME, score DOUBLE DEFAULT 1.5, n SHORT DEFAULT -3, big LONG, f FLOAT, photo BLOB(2048));
CREATE INDEX person_city ON person(city);
CREATE INDEX person_name_born ON person(name, born);
INSERT INTO person VALUES (1, 'Ann \'q\' b\\s', 'Rio', '2001/02/03', '2020/05/06 07:08:09:010', 1.5, -3, 9000000000, 0.10000000149011612, NULL);
INSERT INTO person VALUES (2, 'two
lines; -- no /* ', 'Rio', NULL, NULL, 1.5, -3, NULL, NULL, NULL);
.insert person 5 t'63720d696e73696465' t'52696f' NULL NULL 1.5 -3 NULL NULL NULL
INSERT INTO person VALUES (4, 'after delete', 'Rio', NULL, NULL, 1.5, -3, NULL, NULL, NULL);
