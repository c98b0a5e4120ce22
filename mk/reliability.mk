# Reliability under load and faults, security, sanitizers. The short soak,
# flood and security tests are ordinary tests of the pytest pass of
# `make test` (tests/python/test_reliability_*.py, test_security.py); these
# targets run them alone or at length, and print the figures they measure
# (protocol fuzzing: mk/fuzz.mk):
#   make soak            SOAK_ORDERS print orders over SOAK_CONNECTIONS connections
#   make flood           FLOOD_CONNECTIONS connections at once, held FLOOD_SECONDS
#   make soak-short, flood-short, test-security: the versions of make test
#   make test-sanitize   the whole suite on an AddressSanitizer and UBSan build

.PHONY: soak soak-short flood flood-short test-security test-sanitize sanitize-build

SOAK_ORDERS       ?= 10000
SOAK_CONNECTIONS  ?= 50
FLOOD_CONNECTIONS ?= 4000
FLOOD_SECONDS     ?= 20

soak: build
	ORDERGATE_SOAK_ORDERS=$(SOAK_ORDERS) ORDERGATE_SOAK_CONNECTIONS=$(SOAK_CONNECTIONS) \
	  $(FIGURES) tests/python/test_reliability_soak.py

soak-short: build
	$(FIGURES) tests/python/test_reliability_soak.py

flood: build
	ORDERGATE_FLOOD_CONNECTIONS=$(FLOOD_CONNECTIONS) ORDERGATE_FLOOD_SECONDS=$(FLOOD_SECONDS) \
	  $(FIGURES) tests/python/test_reliability_flood.py

flood-short: build
	$(FIGURES) tests/python/test_reliability_flood.py

test-security: build
	$(FIGURES) tests/python/test_security.py

# The sanitized build: the printer library, its tools and the unit tests in
# build/sanitize (the sanitize preset of CMakePresets.json); the modules and
# the launcher in .venv-asan (same CPython 3.8). The interpreter is not sanitized, so the runtime is preloaded into
# it; it leaks at exit by design, so leak checks are off. Tests that use the
# printer library take the sanitized one from ORDERGATE_NATIVE_BUILD. The C++
# runtime is preloaded as well, so that the sanitizer finds the exception
# machinery it wraps (python itself does not load it).
SANITIZE_NATIVE := build/sanitize
SANITIZE_VENV   := .venv-asan
SANITIZE_ENV     = LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
                   ASAN_OPTIONS=detect_leaks=0 \
                   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                   ORDERGATE_NATIVE_BUILD=$(abspath $(SANITIZE_NATIVE))

sanitize-build: bootstrap
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	@scripts/bootstrap.sh $(SANITIZE_VENV) "$(PYTHON)"
	@$(SANITIZE_VENV)/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation . \
	  -C build-dir=build/asan-{wheel_tag} -C cmake.define.ORDERGATE_SANITIZE=ON

test-sanitize: sanitize-build
	ctest --preset sanitize -j $(JOBS)
	$(SANITIZE_ENV) $(SANITIZE_VENV)/bin/python -m pytest -q -p no:cacheprovider
