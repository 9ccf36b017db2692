/* a comment before anything; with a quote ' and a semicolon */
CREATE TABLE c (id INT, note VARCHAR(30));
INSERT INTO c /* in the middle */ VALUES (1, '/* kept, not a comment */');
INSERT INTO c VALUES (2, 'two')/* right after
.tables is inside the comment, not a command;
'still inside' */;
INSERT INTO c VALUES (3, 'it\'s /* kept too */');
SELECT/**/id, note FROM c; /* after a statement */
/* an unterminated comment at the end of the input
SELECT id FROM c;
