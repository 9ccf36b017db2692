CREATE TABLE e (id INT, name VARCHAR(10));
SELECT id, name FROM e;
INSERT INTO e VALUES (1, 'x');
SELECT name, id AS ident FROM e WHERE id = 2;
