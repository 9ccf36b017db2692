CREATE TABLE stock (id INT PRIMARY KEY, item CHAR(10), qty INT);
CREATE INDEX iq ON stock (qty);
INSERT INTO stock VALUES (1, 'bolt', 10);
INSERT INTO stock VALUES (2, 'nut', 20);
INSERT INTO stock VALUES (3, 'screw', 30);
INSERT INTO stock VALUES (4, 'washer', 40);
UPDATE stock SET qty = 25, item = 'big nut' WHERE id = 2;
DELETE FROM stock WHERE qty >= 40;
