# Benchmarks: the server against a plain Python server and a loopback floor.
#   make bench        - the whole run (a few minutes); writes bench/RESULTS.md
#   make bench-smoke  - a few seconds of the same load; fails on a wrong reply

.PHONY: bench bench-smoke

bench: build
	$(VENV)/bin/python bench/run.py

bench-smoke: build
	$(VENV)/bin/python bench/run.py --smoke

TEST_STEPS += bench-smoke
