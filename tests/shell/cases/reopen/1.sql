CREATE TABLE item (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, qty INT DEFAULT 7);
INSERT INTO item VALUES (1, 'bolt', 100);
INSERT INTO item (id, name) VALUES (2, 'nut');
INSERT INTO item VALUES (3, 'washer', 12);
DELETE FROM item WHERE id = 3;
