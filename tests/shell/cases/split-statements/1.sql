CREATE TABLE note (id INT PRIMARY KEY, body VARCHAR(60));
INSERT INTO note VALUES (1, 'semi;colon');   INSERT INTO note VALUES (2, 'it\'s; quoted');
INSERT INTO note VALUES (3, 'back\\slash;');INSERT INTO note
  VALUES (4, 'two
lines;');
-- a comment line; it holds no statement
INSERT INTO note VALUES (5, 'dashes -- kept') -- a comment after a statement
;;
SELECT id, body FROM note
