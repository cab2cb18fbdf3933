# grade-practice: grades a class's worksheets, each built and run in a sandbox.
