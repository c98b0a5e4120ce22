# make run   - build what is needed and start the server in ./run
# make test  - build and run every test (Python 3.8 and a newer CPython)
# make dist  - the packages in dist/ (mk/dist.mk); make install PREFIX=DIR (mk/install.mk)

PYTHON     ?= $(shell PYENV_VERSION=3.8.18 pyenv which python3 2>/dev/null || command -v python3.8)
PYTHON_NEW ?= $(shell PYENV_VERSION=3.11.7 pyenv which python3 2>/dev/null || command -v python3.11 || command -v python3)

VENV       := .venv
VENV_NEW   := .venv-new
NATIVE     := build/native
RUN_DIR    := run
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

export ORDERGATE_NATIVE_BUILD := $(abspath $(NATIVE))

.PHONY: run test bootstrap build build-native build-py build-py-new order-feed order-probe \
        order web clean

run: build
	@scripts/run-server.sh $(RUN_DIR) $(VENV) $(NATIVE)

test: build build-py-new
	ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)
	$(VENV)/bin/python -m pytest -q
	$(VENV_NEW)/bin/python -m pytest -q
	$(if $(strip $(TEST_STEPS)),@$(MAKE) --no-print-directory $(TEST_STEPS))

bootstrap:
	@scripts/bootstrap.sh $(VENV) "$(PYTHON)"

build: bootstrap build-native build-py

build-native:
	@cmake -S . -B $(NATIVE) -G Ninja -DORDERGATE_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

# `pip install .` builds both modules and the launcher for the venv's interpreter.
build-py:
	@$(VENV)/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .

build-py-new:
	@scripts/bootstrap.sh $(VENV_NEW) "$(PYTHON_NEW)"
	@$(VENV_NEW)/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .

# Sends a sample print order to a running server (see tools/order_client.py).
order: bootstrap
	@$(VENV)/bin/python tools/order_client.py print

order-feed order-probe: bootstrap
	@$(VENV)/bin/python tools/order_client.py $(@:order-%=%)

# The operator's page of the server in ./run (see docs/operations.md).
web: build
	@$(VENV)/bin/ordergate-web --folder $(RUN_DIR)

# Further targets live in mk/*.mk by what they are for: bench.mk (benchmarks),
# fuzz.mk (libFuzzer and protocol fuzzing), reliability.mk (soak, flood,
# security, sanitizers). A fragment adds its short checks to `make test` with
# TEST_STEPS += <target>; fragments are read in the order of their names.
# FIGURES runs a pytest file alone and shows the figures it prints.
TEST_STEPS :=
FIGURES = $(VENV)/bin/python -m pytest -q -s -p no:cacheprovider
include $(wildcard mk/*.mk)

clean:
	rm -rf build $(VENV) $(VENV_NEW)
