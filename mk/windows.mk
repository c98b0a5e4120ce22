# Windows: the modules and the launcher cross-built for 64-bit Windows with
# mingw-w64, and tested under Wine with the official Windows CPython 3.8.
#   make build-windows  build/windows/: ordergate.cp38-win_amd64.pyd,
#                       labelpress.cp38-win_amd64.pyd, ordergate-server.exe
#                       (and the recording TSCLIB.dll in build/windows/cmake/fixtures)
#   make test-windows   the portable pytest files and the launcher under Wine,
#                       the files' imported DLLs and stack reserve (part of make test)
.PHONY: build-windows test-windows

WINDOWS := build/windows

build-windows: bootstrap
	@$(VENV)/bin/python scripts/windows_python.py $(WINDOWS)
	@cmake --preset windows -Dpybind11_DIR="$$($(VENV)/bin/python -m pybind11 --cmakedir)" >/dev/null
	@cmake --build --preset windows -j $(JOBS)

test-windows: build-windows
	@scripts/test-windows.sh $(WINDOWS) $(VENV)

TEST_STEPS += test-windows
