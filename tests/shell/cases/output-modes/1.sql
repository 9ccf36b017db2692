CREATE TABLE m (id INT, name VARCHAR(20), price DOUBLE, born DATE);
INSERT INTO m VALUES (1, 'plain', 2.5, '2020/01/31');
INSERT INTO m VALUES (22, 'a, "quoted"\nline', NULL, NULL);
.mode csv
SELECT id, name, price, born FROM m;
.mode list
SELECT id, name, price, born FROM m;
.headers off
SELECT id, price FROM m;
.headers on
.nullvalue (null)
.mode line
SELECT id, name, price FROM m;
.mode json
SELECT id, name, price, born FROM m;
SELECT id FROM m WHERE id < 0;
.mode box
SELECT id, price, born FROM m;
.mode table
SELECT id, price, born FROM m;
.mode nothing
