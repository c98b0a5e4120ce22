"""Writes the Windows installer dist/ordergate-VERSION-x64.msi from the
zip, with Debian's msitools: wixl-heat lists the zip's files as the
ProgramFiles component group, wixl builds packaging/windows/ordergate.wxs
with it. The line's folders (libs\\, printlog\\) are the installer's own,
under %ProgramData%; the launcher and python.exe are named in the WiX
source, which refers to them.

    windows_msi.py ZIP VERSION OUT_MSI
"""
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SOURCE = ROOT / "packaging" / "windows" / "ordergate.wxs"
# The operator's page of the line on this machine, as ordergate-web serves it.
PAGE_URL = "[InternetShortcut]\r\nURL=http://127.0.0.1:8631/\r\n"
# The zip's files that the WiX source names itself, or that are a line's data.
OWN_ENTRIES = ("ordergate-server.exe", "python.exe")
DATA_FOLDERS = ("libs/", "printlog/")


def unpack(zip_path, into):
    """The zip's one folder unpacked into `into`; returns the files that
    go to Program Files through the component group, relative to it."""
    listed = []
    with zipfile.ZipFile(zip_path) as bundle:
        for info in bundle.infolist():
            top, _, name = info.filename.partition("/")
            if not name or info.is_dir():
                continue
            target = into / name
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(bundle.read(info))
            if name not in OWN_ENTRIES and not name.startswith(DATA_FOLDERS):
                listed.append(name)
    return listed


def heat(staging, files):
    """The component group's WiX source, from wixl-heat."""
    listing = "".join("%s/%s\n" % (staging, name) for name in sorted(files))
    done = subprocess.run(
        ["wixl-heat", "-p", str(staging) + "/", "--component-group", "ProgramFiles",
         "--var", "var.SourceDir", "--directory-ref", "INSTALLDIR", "--win64"],
        input=listing, stdout=subprocess.PIPE, universal_newlines=True, check=True)
    return done.stdout


def main():
    zip_path, version, out = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        staging = scratch / "files"
        files = unpack(zip_path, staging)
        fragment = scratch / "program-files.wxs"
        fragment.write_text(heat(staging, files))
        page = scratch / "ordergate page.url"
        page.write_bytes(PAGE_URL.encode("ascii"))
        # wixl finds the files relative to the sources' folder.
        source = scratch / SOURCE.name
        source.write_bytes(SOURCE.read_bytes())
        out.parent.mkdir(parents=True, exist_ok=True)
        partial = out.resolve().with_suffix(".partial")
        subprocess.run(["wixl", "-a", "x64", "-D", "SourceDir=files", "-D", "Version=%s" % version,
                        "-D", "PageUrl=%s" % page.name, "-D", "Win64=yes",
                        "-o", str(partial), source.name, fragment.name], cwd=scratch, check=True)
        partial.replace(out)
    print("%s: %d bytes" % (out, out.stat().st_size))


if __name__ == "__main__":
    main()
