# Printer library (tsclib/): render benchmark and fuzzing.
#   make bench-render   build and run the label render benchmark
.PHONY: bench-render

BENCH_LABELS ?= 500

bench-render: build-native
	$(NATIVE)/bench/render/render_bench $(BENCH_LABELS)
