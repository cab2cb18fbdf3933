# memory-trace: a program's memory, step by step, traced under gdb (see __main__.py).
"""The package of tools/memory-trace. inferior/ runs inside gdb only; model.py
and render/ read a trace and never need gdb."""
