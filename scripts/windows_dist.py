"""Writes the self-contained Windows zip: the launcher, the two modules and
the official Windows CPython 3.8.10 runtime in the embeddable layout.

    windows_dist.py WINDOWS_BUILD_DIR VERSION OUT_ZIP

The runtime's files come from WINDOWS_BUILD_DIR/python (see
windows_python.py) and are only those that the Python Software Foundation
signed, each signature checked here, and Microsoft's vcruntime140.dll
(checked as windows_python.check_microsoft_signature says); none
of the repackaging's additions (its C++ runtimes, its packages). The
standard library goes into python38.zip as compiled files, without
site-packages and the parts a server never uses (tkinter, IDLE, the tests).
The zip holds one folder, ordergate-VERSION, that is the working folder:
    ordergate-server.exe, ordergate-server.dll   the launcher
    ordergate.cp38-win_amd64.pyd, labelpress.cp38-win_amd64.pyd,
    ordergate_layout.cp38-win_amd64.pyd   the layout check (ordergate_label\)
    ordergate_journal_writer.cp38-win_amd64.pyd   the journal's writer (sqlite3.dll)
    python.exe, python38.dll, ... python38.zip, python38._pth
    libs\\README.txt     where the vendor's TSCLIB.dll goes
    printlog\\           the print logs
    README.txt           starting, the service, the keys, the firewall, the log
    order_client.py      the test client (probe, print, feed, new-keys)
    ordergate_journal\  the order journal the launcher keeps (journal.sqlite3)
    ordergate_label\    python.exe -m ordergate_label check label.json
    ordergate_web\      the operator's page, for an interpreter with Flask and waitress
    web-requirements.txt  Flask and waitress pinned, for web-packages\ (python38._pth)
    LICENSE-python.txt   the interpreter's licence
A listing of the files with their sizes and signers is printed.
"""
import io
import py_compile
import sys
import tempfile
import zipfile
from pathlib import Path, PurePosixPath

sys.path.insert(0, str(Path(__file__).resolve().parent))
import windows_python  # noqa: E402
import windows_wheel  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
README = ROOT / "packaging" / "windows" / "README.txt"
LIBS_NOTE = ROOT / "packaging" / "windows" / "libs-README.txt"
CLIENT = ROOT / "tools" / "order_client.py"
WEB_REQUIREMENTS = windows_python.WEB_REQUIREMENTS
# The launcher and the modules, the Windows wheel's own files.
OWN_FILES = windows_wheel.SCRIPTS + windows_wheel.MODULES
# The runtime's signed files: (where in the interpreter folder, signer, description).
PSF = (windows_python.SIGNER, windows_python.DESCRIPTION)
RUNTIME_FILES = {
    "python.exe": PSF, "pythonw.exe": PSF, "python38.dll": PSF, "python3.dll": PSF,
    "DLLs/libcrypto-1_1.dll": (windows_python.SIGNER, None),
    "DLLs/libssl-1_1.dll": (windows_python.SIGNER, None),
    "DLLs/libffi-7.dll": (windows_python.SIGNER, None),
    "DLLs/sqlite3.dll": PSF,
}
# Every extension module of DLLs\ is signed by the foundation; these are left out.
LEFT_OUT_MODULES = {"_tkinter.pyd"}
LEFT_OUT_LIBRARY = {"site-packages", "test", "tkinter", "idlelib", "turtledemo", "ensurepip",
                    "lib2to3/tests", "distutils/tests", "unittest/test", "ctypes/test",
                    "sqlite3/test", "tkinter/test"}
UNCHECKED = py_compile.PycInvalidationMode.UNCHECKED_HASH  # no sources beside them to check
# No site: nothing beyond the bundle is imported. web-packages\ is where the
# operator installs Flask and waitress for the page (web-requirements.txt).
PTH = "python38.zip\r\n.\r\nweb-packages\r\n"


def runtime_files(python):
    """(name in the bundle, file, signer) for every runtime file, each checked."""
    vcruntime = python / "vcruntime140.dll"
    checked = [(vcruntime.name, vcruntime, windows_python.check_microsoft_signature(vcruntime))]
    files = dict(RUNTIME_FILES)
    for module in sorted((python / "DLLs").glob("*.pyd")):
        if module.name not in LEFT_OUT_MODULES:
            files["DLLs/" + module.name] = PSF
    for relative, (signer, description) in files.items():
        path = python / relative
        subject = windows_python.check_signature(path, signer, description)
        checked.append((PurePosixPath(relative).name, path, subject))
    return checked


def left_out(relative):
    text = relative.as_posix()
    return any(text == part or text.startswith(part + "/") for part in LEFT_OUT_LIBRARY)


def standard_library(lib):
    """python38.zip's bytes: every module of Lib\\ compiled (the bytecode of
    CPython 3.8 is the same on every system), as the embeddable zip has it."""
    data = io.BytesIO()
    with tempfile.TemporaryDirectory() as scratch, \
            zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for source in sorted(lib.rglob("*.py")):
            relative = source.relative_to(lib)
            if left_out(relative):
                continue
            compiled = Path(scratch) / "module.pyc"
            py_compile.compile(str(source), cfile=str(compiled), dfile=relative.as_posix(),
                               doraise=True, invalidation_mode=UNCHECKED)
            archive.write(compiled, relative.with_suffix(".pyc").as_posix())
    return data.getvalue()


def write_zip(build, version, out):
    python = build / "python"
    top = "ordergate-%s/" % version
    listing = []
    out.parent.mkdir(parents=True, exist_ok=True)
    partial = out.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as bundle:
        def add(name, data, signer):
            bundle.writestr(top + name, data)
            listing.append((name, len(data), signer))

        for name in OWN_FILES:
            add(name, (build / name).read_bytes(), "(this build, unsigned)")
        for name, path, subject in runtime_files(python):
            add(name, path.read_bytes(), subject)
        add("python38.zip", standard_library(python / "Lib"), "(compiled from the package's Lib)")
        add("python38._pth", PTH.encode(), "(this build)")
        add("LICENSE-python.txt", (python / "LICENSE.txt").read_bytes(), "(the package's)")
        add("README.txt", README.read_text().replace("\n", "\r\n").encode(), "(this build)")
        add("order_client.py", CLIENT.read_bytes(), "(this build)")
        add("web-requirements.txt", WEB_REQUIREMENTS.read_text().replace("\n", "\r\n").encode(),
            "(this build)")
        # The pure-Python packages beside the launcher: python38._pth's "."
        # puts this folder on the interpreter's path.
        for name, data in windows_wheel.package_files():
            add(name, data, "(this build)")
        add("libs/README.txt", LIBS_NOTE.read_text().replace("\n", "\r\n").encode(),
            "(this build)")
        bundle.writestr(zipfile.ZipInfo(top + "printlog/"), b"")
    partial.replace(out)
    for name, size, signer in listing:
        print("%-36s %10d  %s" % (name, size, signer))
    print("%s: %d bytes" % (out, out.stat().st_size))


def main():
    build, version, out = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    write_zip(build, version, out)


if __name__ == "__main__":
    main()
