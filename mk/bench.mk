# Benchmarks: the server against a plain Python server and a loopback floor.
#   make bench          - the whole run (about five minutes); writes bench/RESULTS.md
#   make bench-smoke    - a few seconds of the same load; fails on a wrong reply
#   make bench-profile  - instructions per message under callgrind; writes bench/PROFILE.md

.PHONY: bench bench-smoke bench-profile

bench: build
	$(VENV)/bin/python bench/run.py

bench-smoke: build
	$(VENV)/bin/python bench/run.py --smoke

bench-profile: build
	$(VENV)/bin/python bench/profile.py

TEST_STEPS += bench-smoke
