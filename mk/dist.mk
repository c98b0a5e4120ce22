# Packages, written to dist/:
#   make dist         every package (mk/windows.mk adds the Windows ones)
#   make dist-linux   the wheels, the sdist and the Debian package
#   make wheels       ordergate-<version>-cpXY-…-linux_x86_64.whl (the build's
#                     interpreter) and …-cp311-…whl (Debian's /usr/bin/python3.11)
#   make sdist        ordergate-<version>.tar.gz
#   make deb          ordergate_<version>_amd64.deb for Debian 12 (dpkg-deb, lintian)
#   make man          the installed commands' manual pages in build/man, made
#                     from their --help with help2man (the .deb and make install
#                     ship them)
# `make build` builds the wheels too, with the tools already in the build's
# virtual environments (no package index): `make install` installs from them,
# offline, and leaves the build's environments alone whatever its PYTHON.
.PHONY: dist dist-linux wheels sdist deb man bootstrap-deb clean-dist

DIST       := dist
VENV_DEB   := .venv-deb
DEB_PYTHON ?= /usr/bin/python3.11
VERSION    := $(shell sed -n 's/^version = "\(.*\)"$$/\1/p' pyproject.toml)
DEB        := $(DIST)/ordergate_$(VERSION)_amd64.deb

dist: dist-linux
dist-linux: wheels sdist deb

build: wheels
bootstrap-deb:
	@scripts/bootstrap.sh $(VENV_DEB) "$(DEB_PYTHON)"

# The build's own wheel shares build-py's build folder (nothing to rebuild);
# Debian's needs one of its own, away from the CMake cache of .venv-new's
# CPython 3.11 from pyenv, which has the same wheel tag. Each is made again
# only when a file it builds from has changed, as the build's install is.
# The build's wheel is for the interpreter bootstrap picked, whose tag is not
# known before it has run: a stamp in its venv stands for it.
WHEEL     := $(VENV)/.wheel-stamp
DEB_WHEEL := $(DIST)/ordergate-$(VERSION)-cp311-cp311-linux_x86_64.whl

wheels: bootstrap bootstrap-deb $(WHEEL) $(DEB_WHEEL)

$(WHEEL): $(VENV)/.bootstrap-stamp $(PY_SOURCES)
	@mkdir -p $(DIST)
	@$(VENV)/bin/python -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation \
	  --no-index -w $(DIST) .
	@touch $@

$(DEB_WHEEL): $(VENV_DEB)/.bootstrap-stamp $(PY_SOURCES)
	@$(VENV_DEB)/bin/python -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation \
	  --no-index --config-settings=build-dir=build/deb-{wheel_tag} -w $(DIST) .
	@touch $@

# The sdist holds the files that git tracks, as they are in the working tree:
# the build backend's own walk of the folder would follow the Wine prefix's
# z: drive (build/windows) into the whole file system.
sdist: bootstrap
	@rm -rf build/sdist && mkdir -p build/sdist $(DIST)
	@git ls-files -z | tar --null --ignore-failed-read -T - -cf - | tar -xf - -C build/sdist
	@cd build/sdist && $(abspath $(VENV))/bin/python -c \
	  'import scikit_build_core.build as backend; backend.build_sdist("$(abspath $(DIST))")' >/dev/null

deb: wheels build-native man
	@scripts/build-deb.sh $(DEB) $(DEB_WHEEL) $(NATIVE) $(MAN_DIR)

# A manual page for each installed command, its NAME line from the table
# below. The version is given, so that a command whose --version another
# change brings still gets its page.
MAN_DIR := build/man
MAN_NAME_ordergate-server         := serve print orders on a TCP port and print their labels
MAN_NAME_ordergate-label          := check a label layout file and draw its preview
MAN_NAME_ordergate-order-client   := send a print order, a feed order or a probe to a print-order server
MAN_NAME_ordergate-printer-status := show a label printer's status in words
MAN_NAME_ordergate-web            := the operator's page of a print-order server
MAN_NAME_tsplrender               := render a saved TSPL job as PNG pictures
MAN_COMMANDS := $(patsubst MAN_NAME_%,%,$(filter MAN_NAME_%,$(.VARIABLES)))
MAN_PAGES    := $(MAN_COMMANDS:%=$(MAN_DIR)/%.1)

man: $(MAN_PAGES)

$(MAN_DIR)/%.1: $(VENV)/.install-stamp
	@mkdir -p $(MAN_DIR)
	@help2man --no-info --no-discard-stderr --version-string="$(VERSION)" --name="$(MAN_NAME_$*)" \
	  --output=$@ $(VENV)/bin/$*

clean: clean-dist
clean-dist:
	rm -rf $(DIST) $(VENV_DEB)
