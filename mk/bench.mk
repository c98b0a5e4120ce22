# Benchmarks: the server against a plain Python server and a loopback floor,
# and the printer library's label rendering alone.
#   make bench          - the whole run (about five minutes); writes bench/RESULTS.md
#   make bench-smoke    - a few seconds of the same load; fails on a wrong reply
#   make bench-profile  - instructions per message under callgrind; writes bench/PROFILE.md
#   make bench-render   - build and run the label render benchmark

.PHONY: bench bench-smoke bench-profile bench-render

BENCH_LABELS ?= 500

bench: build
	$(VENV)/bin/python bench/run.py

bench-smoke: build
	$(VENV)/bin/python bench/run.py --smoke

bench-profile: build
	$(VENV)/bin/python bench/profile.py

bench-render: build-native
	$(NATIVE)/bench/render/render_bench $(BENCH_LABELS)

TEST_STEPS += bench-smoke
