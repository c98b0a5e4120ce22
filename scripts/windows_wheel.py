"""Writes the Windows wheel of CPython 3.8 from the cross-built files, with
what the Linux wheels hold: the two modules and the journal and page
packages in site-packages, the launcher (ordergate-server.exe and its
ordergate-server.dll) in Scripts\\, and the page's command ordergate-web
with its extra "web" (Flask and waitress).

    windows_wheel.py WINDOWS_BUILD_DIR VERSION OUT_DIR

The cross-build cannot run the build backend (it would need the Windows
interpreter), so the wheel is put together here as the wheel format asks:
the files, then .dist-info with METADATA, WHEEL and RECORD (sha256 of every
file). Prints the wheel's path.
"""
import base64
import hashlib
import sys
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
NAME = "ordergate"
TAG = "cp38-cp38-win_amd64"
MODULES = ("ordergate.cp38-win_amd64.pyd", "labelpress.cp38-win_amd64.pyd",
           "ordergate_layout.cp38-win_amd64.pyd", "ordergate_journal_writer.cp38-win_amd64.pyd")
SCRIPTS = ("ordergate-server.exe", "ordergate-server.dll")
PACKAGES = ("ordergate_common", "ordergate_journal", "ordergate_label", "ordergate_tools", "ordergate_web")
# As pyproject.toml declares them.
WEB_REQUIRES = ("flask>=2.2", "waitress>=2.1", "flask-babel>=2.0", "prometheus-client>=0.16")
ENTRY_POINTS = ("[console_scripts]\nordergate-web = ordergate_web.cli:main\n"
                "ordergate-label = ordergate_label.cli:main\n")


def summary():
    for line in (ROOT / "pyproject.toml").read_text().splitlines():
        if line.startswith("description = "):
            return line.partition("=")[2].strip().strip('"')
    raise SystemExit("pyproject.toml has no description")


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def package_files():
    """(name, bytes) of every file of the pure-Python packages, as sources."""
    return [(source.relative_to(ROOT).as_posix(), source.read_bytes())
            for package in PACKAGES for source in sorted((ROOT / package).rglob("*"))
            if source.is_file() and "__pycache__" not in source.parts]


def write_wheel(build, version, out_dir):
    dist_info = "%s-%s.dist-info" % (NAME, version)
    data_scripts = "%s-%s.data/scripts" % (NAME, version)
    files = [(name, (build / name).read_bytes()) for name in MODULES]
    files += [("%s/%s" % (data_scripts, name), (build / name).read_bytes()) for name in SCRIPTS]
    files += package_files()
    files.append((dist_info + "/METADATA", (
        "Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: >=3.8,<3.9\n"
        "License: Proprietary\nProvides-Extra: web\n" % (NAME, version, summary())
        + "".join("Requires-Dist: %s; extra == \"web\"\n" % r for r in WEB_REQUIRES)).encode()))
    files.append((dist_info + "/entry_points.txt", ENTRY_POINTS.encode()))
    files.append((dist_info + "/WHEEL", (
        "Wheel-Version: 1.0\nGenerator: ordergate windows_wheel.py\nRoot-Is-Purelib: false\n"
        "Tag: %s\n" % TAG).encode()))
    record = [record_line(name, data) for name, data in files] + [dist_info + "/RECORD,,"]
    files.append((dist_info + "/RECORD", ("\n".join(record) + "\n").encode()))

    out_dir.mkdir(parents=True, exist_ok=True)
    wheel = out_dir / ("%s-%s-%s.whl" % (NAME, version, TAG))
    partial = wheel.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files:
            archive.writestr(name, data)
    partial.replace(wheel)
    print(wheel)


def main():
    write_wheel(Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]))


if __name__ == "__main__":
    main()
