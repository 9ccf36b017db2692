.frobnicate
.changes maybe
.changes
.read
.rowinc t many
.exists "unterminated
CREATE TABLE t (a INT);
.rowinc t 0
.rowcount nothere
