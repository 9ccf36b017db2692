s/^time: [0-9][0-9]* ms$/time: N ms/
