"""The label renderer of a base commit against this tree's, in one run.

    python3 bench/render/compare.py [--base COMMIT] [--labels N] [--rounds R]

Builds the base commit's printer library, render benchmark and tsplrender from
`git archive` in a scratch folder (nothing of the old code stays in the tree),
then:
- time per label with its PNG picture: both benchmarks in alternating rounds
  (the order swapped every round), the median of each side;
- instructions per label under callgrind: two runs of each benchmark with
  different numbers of labels, so that start-up and font loading cancel out;
- pixels: the jobs of this tree's benchmark labels and of the fuzz corpus
  rendered by both tsplrender builds, every picture compared dot by dot.
Prints a Markdown table for bench/RESULTS.md; exit status 1 when a picture
differs.
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NEW_BUILD = os.path.join(ROOT, "build", "native")
# Never the machine's CUPS daemon: the benchmark's printer name is looked up as a queue.
ENV = dict(os.environ, CUPS_SERVER=os.path.join(ROOT, "build", "no-cups-daemon", "cups.sock"))

OLD_CMAKE = """cmake_minimum_required(VERSION 3.18)
project(old_renderer C CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include_directories(${PROJECT_SOURCE_DIR})
include(${PROJECT_SOURCE_DIR}/tsclib/core.cmake)
tsclib_add_core(tsclib_core)
add_executable(render_bench bench/render/render_bench.cpp)
target_link_libraries(render_bench PRIVATE tsclib_core)
add_executable(tsplrender tsclib/tsplrender.cpp)
target_link_libraries(tsplrender PRIVATE tsclib_core)
"""


def build_base(commit, scratch, jobs):
    source = os.path.join(scratch, "src")
    os.makedirs(source)
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit, "tsclib", "bench/render"],
                             check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
        f.write(OLD_CMAKE)
    build = os.path.join(scratch, "build")
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(jobs)], check=True, stdout=subprocess.DEVNULL)
    return {"bench": os.path.join(build, "render_bench"), "tsplrender": os.path.join(build, "tsplrender")}


def ms_per_label(bench, labels, prefix=()):
    out = subprocess.run(list(prefix) + [bench, str(labels)], env=ENV, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True)
    match = re.search(r"([\d.]+) ms/label", out.stdout)
    if not match:
        raise SystemExit("%s failed: %s%s" % (bench, out.stdout, out.stderr))
    return float(match.group(1))


def instructions(bench, labels, scratch):
    out_file = os.path.join(scratch, "callgrind.%d" % labels)
    ms_per_label(bench, labels, ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file])
    with open(out_file) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise SystemExit("no instruction count in " + out_file)


def instructions_per_label(bench, scratch, few=10, many=40):
    return (instructions(bench, many, scratch) - instructions(bench, few, scratch)) / (many - few)


def png_rows(path):
    """The dot rows of a PNG picture of bit depth 1 (as both renderers write it)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, _, _, _, interlace = header
    if depth != 1 or interlace != 0:
        raise SystemExit("%s: not a one-bit picture" % path)
    raw, stride = zlib.decompress(idat), (width + 7) // 8
    rows = []
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        if line[0] != 0:
            raise SystemExit("%s: row filter %d" % (path, line[0]))
        rows.append(line[1:])
    return width, height, rows


def compare_pictures(old_render, new_render, scratch):
    """(jobs, pictures, pictures with the same bytes, pictures that differ)."""
    jobs_dir = os.path.join(scratch, "jobs")
    subprocess.run([os.path.join(NEW_BUILD, "bench", "render", "render_bench"), "30", jobs_dir], env=ENV,
                   check=True, stdout=subprocess.DEVNULL)
    jobs = sorted(glob.glob(os.path.join(jobs_dir, "*.tspl")))
    jobs += sorted(glob.glob(os.path.join(ROOT, "fuzz", "corpus", "tspl_job", "*")))
    pictures = same_bytes = differ = 0
    for n, job in enumerate(jobs):
        outs = []
        for side, tool in (("old", old_render), ("new", new_render)):
            out = os.path.join(scratch, "pictures", side, str(n))
            subprocess.run([tool, job, out], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            outs.append(sorted(glob.glob(os.path.join(out, "*.png"))))
        if [os.path.basename(p) for p in outs[0]] != [os.path.basename(p) for p in outs[1]]:
            print("different pictures for %s" % job, file=sys.stderr)
            differ += 1
            continue
        for old, new in zip(*outs):
            pictures += 1
            with open(old, "rb") as a, open(new, "rb") as b:
                if a.read() == b.read():
                    same_bytes += 1
                    continue
            if png_rows(old) != png_rows(new):
                print("%s differs from %s" % (new, old), file=sys.stderr)
                differ += 1
    return len(jobs), pictures, same_bytes, differ


def compare(base, labels, rounds, jobs):
    """The Markdown lines of the comparison, and how many pictures differ."""
    new = {"bench": os.path.join(NEW_BUILD, "bench", "render", "render_bench"),
           "tsplrender": os.path.join(NEW_BUILD, "tsplrender")}
    scratch = tempfile.mkdtemp(prefix="render-compare-")
    try:
        old = build_base(base, scratch, jobs)
        times = {"old": [], "new": []}
        for r in range(rounds):
            for side in (("old", "new") if r % 2 == 0 else ("new", "old")):
                times[side].append(ms_per_label((old if side == "old" else new)["bench"], labels))
        counts = {side: instructions_per_label(b["bench"], scratch) for side, b in (("old", old), ("new", new))}
        job_count, pictures, same, differ = compare_pictures(old["tsplrender"], new["tsplrender"], scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    old_ms, new_ms = statistics.median(times["old"]), statistics.median(times["new"])
    lines = ["| renderer | ms per label with its PNG (median of %d rounds of %d labels) | instructions per label |"
             % (rounds, labels), "|---|---|---|",
             "| %s | %.3f | %.0f |" % (base, old_ms, counts["old"]),
             "| this tree | %.3f | %.0f |" % (new_ms, counts["new"]),
             "| this tree / %s | %.2f | %.2f |" % (base, new_ms / old_ms, counts["new"] / counts["old"]), "",
             "Pictures: %d jobs (this tree's benchmark labels and the fuzz corpus) rendered by both, %d pictures, "
             "%d with the same PNG bytes, %d with different dots." % (job_count, pictures, same, differ)]
    return lines, differ


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", default="9b4694f")
    parser.add_argument("--labels", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    lines, differ = compare(args.base, args.labels, args.rounds, args.jobs)
    print("\n".join(lines))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
