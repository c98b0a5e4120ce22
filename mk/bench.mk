# Benchmarks: the server against a plain Python server and a loopback floor,
# and the printer library's label rendering alone.
#   make bench          - the whole run (about five minutes); writes bench/RESULTS.md
#   make bench-smoke    - a few seconds of the same load; fails on a wrong reply
#   make bench-profile  - instructions per message under callgrind; writes bench/PROFILE.md
#   make bench-render   - the label renderer of BENCH_RENDER_BASE against this tree's:
#                         time and instructions per label, and every picture compared
#   make bench-cups     - print orders to a CUPS queue (private daemon), a tcp:,
#                         a dev: and the virtual printer side by side, back-to-back
#                         jobs to the queue with the count of failures, and the
#                         cost of an open
#   make bench-churn    - the launcher's RSS after 1,000 and 100,000 short connections
#   make bench-print-order BEFORE=[NAME=]PATH - a print order's instructions and
#                         CPU time, an earlier build's launcher against this one
#   make bench-web      - the operator's list page over a journal of 100,000 orders
#                         (goal: under 200 ms), and the journal's cost per order
#   make bench-trickle BEFORE=[NAME=]PATH - the server's CPU time with 256 connections
#                         trickling unfinished joins, an earlier build's launcher
#                         against this one

.PHONY: bench bench-smoke bench-profile bench-render bench-cups bench-churn bench-print-order \
        bench-web bench-trickle

BENCH_LABELS ?= 500

bench: build
	$(VENV)/bin/python bench/run.py

bench-smoke: build
	$(VENV)/bin/python bench/run.py --smoke

bench-profile: build
	$(VENV)/bin/python bench/profile.py

# Its printer name is looked up as a CUPS queue: never at the machine's daemon
# (compare.py sets CUPS_SERVER, as tests/python/support.py does).
BENCH_RENDER_BASE ?= 9b4694f

bench-render: build-native
	$(VENV)/bin/python bench/render/compare.py --base $(BENCH_RENDER_BASE) --labels $(BENCH_LABELS) --jobs $(JOBS)

bench-cups: build
	$(VENV)/bin/python bench/cups_order.py $(BENCH_CUPS_ORDERS) $(BENCH_CUPS_JOBS)

BENCH_CUPS_ORDERS ?= 300
BENCH_CUPS_JOBS ?= 5000

bench-churn: build
	$(VENV)/bin/python bench/churn.py --write

bench-print-order: build
	$(VENV)/bin/python bench/print_order.py --before "$(BEFORE)" --write

bench-trickle: build
	$(VENV)/bin/python bench/trickle.py --before "$(BEFORE)" --write

bench-web: build
	$(VENV)/bin/python bench/web_list.py $(BENCH_WEB_ORDERS)

BENCH_WEB_ORDERS ?= 100000

TEST_STEPS += bench-smoke
