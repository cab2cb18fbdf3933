# lab-service: the tracer as a web service for a class, each program in the grader's sandbox.
