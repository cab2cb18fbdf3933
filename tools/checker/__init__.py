# The practice checker: run.py builds and traces a student's file, judge.py grades the trace.
"""check-practice's parts.

run.run(source, workdir)          UNTRUSTED half: compile and trace, writing only into workdir
judge.judge(workdir, exercise)    TRUSTED half: read what run wrote, decide each problem
source.read(text)                 the code's facts, read by libclang (judge's, pure)
key.load(path), key.choose(...)   the answer key (practice/answers.toml)
report.text/json/junit/classroom  the forms of the results
"""
