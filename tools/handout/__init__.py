# The lesson's printable handout: make.py writes it.
