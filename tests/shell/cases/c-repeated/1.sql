SELECT 1 FROM stdin_is_not_read;
