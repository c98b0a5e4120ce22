# Installation under a prefix, and the tests of the packages.
#   make install PREFIX=DIR [PYTHON=...]   virtual environment (from the wheel for
#                       PYTHON, offline), launcher, printer library, tsplrender, the
#                       client, the printer status tool, the operator's page, the
#                       manual pages and the systemd units under DIR
#   make test-install   installs with Debian's /usr/bin/python3.11 into a temporary
#                       prefix without a network and serves as an unprivileged user;
#                       installs, removes and purges the Debian package in a root of
#                       its own and serves there as its user (part of make test)
#   make test-clean-debian  the README's make run and make check on a clean Debian 12
#                       made with debootstrap (kept in build/clean-debian/base);
#                       part of make test where debootstrap and root are at hand
.PHONY: install test-install test-clean-debian

INSTALL_TEST_PYTHON ?= /usr/bin/python3.11

install: build-native man
	@scripts/install.sh "$(PREFIX)" "$(PYTHON)" $(NATIVE) $(DIST) $(MAN_DIR)

test-install: build dist-linux
	$(VENV)/bin/python -m pytest -q -p no:cacheprovider tests/install \
	  --ignore=tests/install/test_clean_debian.py

test-clean-debian: bootstrap
	@if ! command -v debootstrap >/dev/null || [ "$$(id -u)" -ne 0 ]; then \
	  echo "test-clean-debian: skipped: it needs debootstrap and root"; \
	else $(FIGURES) tests/install/test_clean_debian.py; fi

TEST_STEPS += test-install test-clean-debian
