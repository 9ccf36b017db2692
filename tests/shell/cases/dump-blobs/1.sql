CREATE TABLE b (id INT PRIMARY KEY, data BLOB(100), note VARCHAR(10));
.insert b 1 x'00ff10' t'6869'
.insert b 2 NULL NULL
.insert b 3 x'' t'0d0a'
.dump
