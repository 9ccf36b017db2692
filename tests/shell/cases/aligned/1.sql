CREATE TABLE a (id INT, name VARCHAR(20), price DOUBLE, qty SHORT, big LONG);
INSERT INTO a VALUES (1, 'apple', 0.5, 3, 10000000000);
INSERT INTO a VALUES (12, 'café au lait', 12.25, -4, 7);
INSERT INTO a VALUES (123, 'x', 100, 0, -1);
SELECT id, name, price, qty, big FROM a;
SELECT name AS n FROM a WHERE id = 123;
