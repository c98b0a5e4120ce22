# Installation under a prefix, and its test.
#   make install PREFIX=DIR [PYTHON=...]   virtual environment, launcher, printer library,
#                                          tsplrender, the client and the printer status
#                                          tool under DIR
#   make test-install   installs with Debian's /usr/bin/python3.11 into a temporary
#                       prefix and serves as an unprivileged user (part of make test)
.PHONY: install test-install

INSTALL_TEST_PYTHON ?= /usr/bin/python3.11

install: build-native
	@scripts/install.sh "$(PREFIX)" "$(PYTHON)" $(NATIVE)

test-install: build
	$(VENV)/bin/python -m pytest -q -p no:cacheprovider tests/install

TEST_STEPS += test-install
