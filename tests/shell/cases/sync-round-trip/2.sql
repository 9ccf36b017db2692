.iterate t all
.iterate t changed
.iterate nothere
.iterate t sideways
.sync
