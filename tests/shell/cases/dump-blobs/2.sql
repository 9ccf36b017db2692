.read dump.sql
.dump
.mode csv
SELECT id, data, note FROM b;
