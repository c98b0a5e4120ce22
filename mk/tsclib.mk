# Printer library (tsclib/): render benchmark and fuzzing.
#   make bench-render   build and run the label render benchmark
.PHONY: bench-render

BENCH_LABELS ?= 500

bench-render: build-native
	$(NATIVE)/bench/render/render_bench $(BENCH_LABELS)

# Fuzzing: libFuzzer harnesses built with clang in a tree of their own,
# each run on a working corpus under build/fuzz seeded from fuzz/corpus/.
#   make fuzz-short     every harness for FUZZ_SHORT_SECONDS (part of make test)
#   make fuzz           every harness for FUZZ_SECONDS
.PHONY: fuzz-build fuzz-short fuzz

FUZZ_BUILD         := build/fuzz
FUZZ_SHORT_SECONDS ?= 20
FUZZ_SECONDS       ?= 300

fuzz-build:
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DORDERGATE_PYTHON=OFF -DORDERGATE_NATIVE=OFF \
	  -DORDERGATE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz-short: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SHORT_SECONDS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

TEST_STEPS += fuzz-short
