# Packages, written to dist/:
#   make dist         every package (mk/windows.mk adds the Windows ones)
#   make dist-linux   the wheels, the sdist and the Debian package
#   make wheels       ordergate-<version>-cp38-…-linux_x86_64.whl (the build's
#                     CPython 3.8) and …-cp311-…whl (Debian's /usr/bin/python3.11)
#   make sdist        ordergate-<version>.tar.gz
#   make deb          ordergate_<version>_amd64.deb for Debian 12 (dpkg-deb, lintian)
# The wheels build with the tools already in the build's virtual environments
# (no package index), so `make install` after `make build` works offline.
.PHONY: dist dist-linux wheels sdist deb bootstrap-deb

DIST       := dist
VENV_DEB   := .venv-deb
DEB_PYTHON ?= /usr/bin/python3.11
VERSION    := $(shell sed -n 's/^version = "\(.*\)"$$/\1/p' pyproject.toml)
DEB        := $(DIST)/ordergate_$(VERSION)_amd64.deb
# Without its own build folder a wheel would share the CMake cache of another
# interpreter with the same tag (.venv-new's CPython 3.11 from pyenv).
WHEEL      = $(1)/bin/python -m pip wheel -q --disable-pip-version-check --no-deps \
             --no-build-isolation --no-index --config-settings=build-dir=build/$(2)-{wheel_tag} \
             -w $(DIST) .

dist: dist-linux
dist-linux: wheels sdist deb

# The build tools for Debian's interpreter, ready before any package is made.
build: bootstrap-deb
bootstrap-deb:
	@scripts/bootstrap.sh $(VENV_DEB) "$(DEB_PYTHON)"

wheels: bootstrap bootstrap-deb
	@$(call WHEEL,$(VENV),wheel)
	@$(call WHEEL,$(VENV_DEB),deb)

sdist: bootstrap
	@$(VENV)/bin/python -c 'import scikit_build_core.build as backend; backend.build_sdist("$(DIST)")' >/dev/null

deb: wheels build-native
	@scripts/build-deb.sh $(DEB) $(DIST)/ordergate-$(VERSION)-cp311-cp311-linux_x86_64.whl $(NATIVE)
