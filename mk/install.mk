# Installation under a prefix, and the tests of the packages.
#   make install PREFIX=DIR [PYTHON=...]   virtual environment (from the wheel for
#                       PYTHON, offline), launcher, printer library, tsplrender, the
#                       client, the printer status tool, the operator's page, the
#                       manual pages and the systemd units under DIR
#   make test-install   installs with Debian's /usr/bin/python3.11 into a temporary
#                       prefix without a network and serves as an unprivileged user;
#                       installs, removes and purges the Debian package in a root of
#                       its own and serves there as its user (part of make test)
.PHONY: install test-install

INSTALL_TEST_PYTHON ?= /usr/bin/python3.11

install: build-native man
	@scripts/install.sh "$(PREFIX)" "$(PYTHON)" $(NATIVE) $(DIST) $(MAN_DIR)

test-install: build dist-linux
	$(VENV)/bin/python -m pytest -q -p no:cacheprovider tests/install

TEST_STEPS += test-install
