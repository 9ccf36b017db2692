.read dump.sql
.dump
.schema person
SELECT COUNT(*) AS n FROM person WHERE name = 'AFTER DELETE';
