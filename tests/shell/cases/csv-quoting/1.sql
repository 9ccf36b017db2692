CREATE TABLE q (id INT, txt VARCHAR(40));
INSERT INTO q VALUES (1, 'plain');
INSERT INTO q VALUES (2, 'a,b');
INSERT INTO q VALUES (3, 'say "hi"');
INSERT INTO q VALUES (4, 'line
break');
INSERT INTO q VALUES (5, '"');
INSERT INTO q VALUES (6, '');
INSERT INTO q VALUES (7, ' spaced ');
SELECT id AS n, txt AS label FROM q;
