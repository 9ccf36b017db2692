.closed t
.recover t
.convert t
