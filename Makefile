# make run    - build what is needed and start the server in ./run
# make check  - the fast check: the C++ units and the pytest suite under
#               CPython 3.8 without the tests marked slow
# make test   - build and run every test (Python 3.8 where it is installed, and a
#               newer CPython)
# make format - reformat the C++ sources with clang-format (.clang-format)
# make web    - the operator's page of the server in ./run
# make dist   - the packages in dist/ (mk/dist.mk); make install PREFIX=DIR (mk/install.mk)

VENV       := .venv
# The interpreter .venv was made with (bootstrap.sh keeps it in .venv/.python);
# empty before the first bootstrap, which then picks pyenv's CPython 3.8, else
# python3.8, else the system's python3.
PYTHON     ?= $(shell cat $(VENV)/.python 2>/dev/null)
PYTHON_NEW ?= $(shell PYENV_VERSION=3.11.7 pyenv which python3 2>/dev/null || command -v python3.11 || command -v python3)
VENV_NEW   := .venv-new
NATIVE     := build/native
RUN_DIR    := run
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

export ORDERGATE_NATIVE_BUILD := $(abspath $(NATIVE))

.PHONY: run check test test-new bootstrap build build-native build-py build-py-new order-feed order-probe \
        order web format clean

run: bootstrap build-native build-py
	@scripts/run-server.sh $(RUN_DIR) $(VENV) $(NATIVE)

check: build
	ctest --preset native -j $(JOBS)
	$(VENV)/bin/python -m pytest -q -m "not slow"

# The tests' own Debian packages (Wine, mingw, Chromium, ...) come with them.
check test: BOOTSTRAP_FLAGS := --tests

# The newer CPython's run, unless .venv's interpreter is that one already.
test: build
	ctest --preset native -j $(JOBS)
	$(VENV)/bin/python -m pytest -q
	@if [ "$$($(VENV)/bin/python -V)" != "$$("$(PYTHON_NEW)" -V)" ]; then \
	  $(MAKE) --no-print-directory test-new; fi
	$(if $(strip $(TEST_STEPS)),@$(MAKE) --no-print-directory $(TEST_STEPS))

test-new: build-py-new
	$(VENV_NEW)/bin/python -m pytest -q

bootstrap:
	@scripts/bootstrap.sh $(BOOTSTRAP_FLAGS) $(VENV) "$(PYTHON)"

build: bootstrap build-native build-py

# The build trees that CMake configures directly are named in CMakePresets.json.
build-native:
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS)

# `pip install .` builds both modules, the launcher and the journal and page
# packages for the venv's interpreter, again only when a file it builds from
# has changed since (the stamp), or the venv was made anew.
PY_SOURCES := CMakeLists.txt pyproject.toml \
              $(shell find ordergate labelpress pyglue launcher tsclib ordergate_common ordergate_journal journal_writer ordergate_label \
                        ordergate_tools ordergate_web -type f \
                        -not -name "*.pyc")

build-py: $(VENV)/.install-stamp

build-py-new:
	@scripts/bootstrap.sh $(VENV_NEW) "$(PYTHON_NEW)"
	@$(MAKE) --no-print-directory $(VENV_NEW)/.install-stamp

%/.install-stamp: %/.bootstrap-stamp $(PY_SOURCES)
	@$*/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .
	@touch $@

# Sends a sample print order to a running server (see tools/order_client.py).
order: bootstrap
	@$(VENV)/bin/python tools/order_client.py print

order-feed order-probe: bootstrap
	@$(VENV)/bin/python tools/order_client.py $(@:order-%=%)

# The operator's page of the server in ./run (see docs/operations.md).
web: build
	@$(VENV)/bin/ordergate-web --folder $(RUN_DIR)

# Further targets live in mk/*.mk by what they are for: bench.mk (benchmarks),
# fuzz.mk (libFuzzer and protocol fuzzing), dist.mk (the wheels, the sdist
# and the Debian package), install.mk (installation and the package tests),
# reliability.mk (soak, flood, security, sanitizers), windows.mk (the Windows
# build and its tests under Wine). A fragment adds its short checks
# to `make test` with TEST_STEPS += <target>; they run in the order the
# fragments are included below, the Windows tests last.
# FIGURES runs a pytest file alone and shows the figures it prints.
TEST_STEPS :=
FIGURES = $(VENV)/bin/python -m pytest -q -s -p no:cacheprovider
include mk/bench.mk mk/fuzz.mk mk/dist.mk mk/install.mk mk/reliability.mk mk/windows.mk

# Rewrites the C++ sources in place in the style of .clang-format.
format:
	git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format -i

clean:
	rm -rf build $(VENV) $(VENV_NEW)
