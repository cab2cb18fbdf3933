# The part of memory-trace that runs inside gdb: never imported outside it.
