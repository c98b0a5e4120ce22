# Benchmarks: the server against a plain Python server and a loopback floor,
# and the printer library's label rendering alone.
#   make bench          - the whole run (about five minutes); writes bench/RESULTS.md
#   make bench-smoke    - a few seconds of the same load; fails on a wrong reply
#   make bench-profile  - instructions per message under callgrind; writes bench/PROFILE.md
#   make bench-render   - build and run the label render benchmark
#   make bench-cups     - print orders to a CUPS queue (private daemon) and to the
#                         virtual printer, and the cost of the CUPS lookup
#   make bench-web      - the operator's list page over a journal of 100,000 orders
#                         (goal: under 200 ms), and the journal's cost per order

.PHONY: bench bench-smoke bench-profile bench-render bench-cups bench-web

BENCH_LABELS ?= 500

bench: build
	$(VENV)/bin/python bench/run.py

bench-smoke: build
	$(VENV)/bin/python bench/run.py --smoke

bench-profile: build
	$(VENV)/bin/python bench/profile.py

# Its printer name is looked up as a CUPS queue: never at the machine's daemon
# (as in tests/python/support.py).
bench-render: build-native
	CUPS_SERVER=$(abspath build)/no-cups-daemon/cups.sock $(NATIVE)/bench/render/render_bench $(BENCH_LABELS)

bench-cups: build
	$(VENV)/bin/python bench/cups_order.py $(BENCH_CUPS_ORDERS)

BENCH_CUPS_ORDERS ?= 50

bench-web: build
	$(VENV)/bin/python bench/web_list.py $(BENCH_WEB_ORDERS)

BENCH_WEB_ORDERS ?= 100000

TEST_STEPS += bench-smoke
