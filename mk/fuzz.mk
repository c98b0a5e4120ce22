# Fuzzing. libFuzzer harnesses of the printer library's readers of outside
# input, built with clang in a tree of their own, each run on a working corpus
# under build/fuzz seeded from fuzz/corpus/:
#   make fuzz-short            every harness for FUZZ_SHORT_SECONDS (part of make test)
#   make fuzz                  every harness for FUZZ_SECONDS
# Hostile messages against the server (tests/python/test_reliability_fuzz.py,
# whose short form is part of the pytest pass of make test):
#   make fuzz-protocol         FUZZ_PROTOCOL_SECONDS of them on FUZZ_PROTOCOL_CONNECTIONS
#   make fuzz-protocol-short   the version of make test
# FUZZ_PROTOCOL_SEED=N repeats a protocol fuzzing run.

.PHONY: fuzz-build fuzz-short fuzz fuzz-protocol fuzz-protocol-short

# The tree of the fuzz preset (CMakePresets.json).
FUZZ_BUILD                := build/fuzz
FUZZ_SHORT_SECONDS        ?= 20
FUZZ_SECONDS              ?= 300
FUZZ_PROTOCOL_SECONDS     ?= 600
FUZZ_PROTOCOL_CONNECTIONS ?= 32

fuzz-build:
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

fuzz-short: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SHORT_SECONDS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-protocol: build
	ORDERGATE_FUZZ_SECONDS=$(FUZZ_PROTOCOL_SECONDS) \
	  ORDERGATE_FUZZ_CONNECTIONS=$(FUZZ_PROTOCOL_CONNECTIONS) \
	  $(if $(FUZZ_PROTOCOL_SEED),ORDERGATE_FUZZ_SEED=$(FUZZ_PROTOCOL_SEED)) \
	  $(FIGURES) tests/python/test_reliability_fuzz.py

fuzz-protocol-short: build
	$(if $(FUZZ_PROTOCOL_SEED),ORDERGATE_FUZZ_SEED=$(FUZZ_PROTOCOL_SEED)) \
	  $(FIGURES) tests/python/test_reliability_fuzz.py

TEST_STEPS += fuzz-short
