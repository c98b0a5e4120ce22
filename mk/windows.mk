# Windows: the modules and the launcher cross-built for 64-bit Windows with
# mingw-w64, and tested under Wine with the official Windows CPython 3.8.
#   make build-windows  build/windows/: ordergate.cp38-win_amd64.pyd,
#                       labelpress.cp38-win_amd64.pyd, ordergate-server.exe
#                       (and the recording TSCLIB.dll in build/windows/cmake/fixtures)
#   make dist-windows   dist/ordergate-<version>-windows-x64.zip: the launcher,
#                       the modules and the official CPython 3.8.10 runtime in
#                       the embeddable layout, each runtime file's signature
#                       checked, the Windows cp38 wheel, and from the zip the
#                       installer dist/ordergate-<version>-x64.msi (wixl; part
#                       of make dist)
#   make test-windows   the portable pytest files and the launcher under Wine,
#                       the zip in a fresh Wine prefix, the files' imported
#                       DLLs and stack reserve (part of make test)
.PHONY: build-windows dist-windows test-windows dist

WINDOWS := build/windows
# VERSION comes from mk/dist.mk, included before this fragment.
WINDOWS_ZIP := dist/ordergate-$(VERSION)-windows-x64.zip
WINDOWS_MSI := dist/ordergate-$(VERSION)-x64.msi

build-windows: bootstrap
	@$(VENV)/bin/python scripts/windows_python.py $(WINDOWS)
	@cmake --preset windows -Dpybind11_DIR="$$($(VENV)/bin/python -m pybind11 --cmakedir)" >/dev/null
	@cmake --build --preset windows -j $(JOBS)

dist-windows: build-windows
	@$(VENV)/bin/python scripts/windows_dist.py $(WINDOWS) $(VERSION) $(WINDOWS_ZIP)
	@$(VENV)/bin/python scripts/windows_wheel.py $(WINDOWS) $(VERSION) dist
	@$(VENV)/bin/python scripts/windows_msi.py $(WINDOWS_ZIP) $(VERSION) $(WINDOWS_MSI)

dist: dist-windows

test-windows: dist-windows
	@ORDERGATE_WINDOWS_ZIP=$(abspath $(WINDOWS_ZIP)) ORDERGATE_WINDOWS_MSI=$(abspath $(WINDOWS_MSI)) \
	  ORDERGATE_WINDOWS_WHEEL=$(abspath dist/ordergate-$(VERSION)-cp38-cp38-win_amd64.whl) \
	  scripts/test-windows.sh $(WINDOWS) $(VENV)

TEST_STEPS += test-windows
