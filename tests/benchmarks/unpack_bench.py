#!/usr/bin/env python3
"""Unpack benchmark: `ombrefold unpack` of one 64 MiB file against the public
tools that do the same work on the same bytes, in the same run, and the
cost of flushing each file that replaces an existing one.

The input is the corpus folder's files, in name order, concatenated and
repeated until it is cut at 64 MiB, copy k with every byte XORed by
(71 k) mod 256. Each copy keeps the corpus' own redundancy, match for
match, while no copy matches another: without that, a whole-file coder with
a window of a megabyte or more would win on the repeats themselves, which no
16 KiB chunk can reach, and the rows would measure that instead of the
decoding. It is packed once with each of stored,
aplib and lzsa2 (16384-byte chunks; 65535 for stored), and compressed as a
whole-file stream by `lzsa -f 2` and by `apultra`. Then pairs of runs
alternate, each run writing a new file into an emptied folder:

  stored unpack  against  cp of the same 64 MiB
  lzsa2 unpack   against  lzsa -d -f 2 of its stream
  aplib unpack   against  apultra -d of its stream

A ratio is the other tool's time over ours in one pair (above 1: we are
faster); the figure is the median over the pairs. CRC checks stay on.

The last row unpacks 1,000 small files (1-4 KiB) over the same files left
by the run before, each flushed to the device before its rename, against
the same unpack into an empty folder, which flushes nothing.

Encoding the 64 MiB takes minutes; the results stay in WORK_DIR and are
reused (delete it to start over).

Usage: unpack_bench.py BUILD_DIR CORPUS_DIR [WORK_DIR] [PAIRS]
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
corpus = sys.argv[2]
work = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else os.path.join(build, "unpack-bench"))
pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 11
ombrefold = os.path.join(build, "ombrefold")
lzsa = os.path.join(build, "tests/benchmarks/lzsa")
apultra = os.path.join(build, "tests/benchmarks/apultra")
SIZE = 64 << 20


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)


def once(path, make):
    """Runs make() unless path exists; a half-made file never counts."""
    if not os.path.exists(path):
        make(path + ".part")
        os.replace(path + ".part", path)
    return path


def make_input(path):
    data = b"".join(open(os.path.join(corpus, f), "rb").read() for f in sorted(os.listdir(corpus))
                    if os.path.isfile(os.path.join(corpus, f)))
    out = bytearray()
    for k in range(SIZE // len(data) + 1):
        key = 71 * k % 256
        out += data.translate(bytes(b ^ key for b in range(256)))
    with open(path, "wb") as f:
        f.write(out[:SIZE])


def pack(algo, chunk):
    def make(path):
        run([ombrefold, "pack", "--algo", algo, "--chunk-size", str(chunk), path, src_dir])
    return make


def timed(cmd, out):
    """Wall seconds of cmd, with out (a file or folder, if any) removed first."""
    if out and os.path.isdir(out):
        shutil.rmtree(out)
    elif out and os.path.exists(out):
        os.remove(out)
    t0 = time.perf_counter()
    run(cmd)
    return time.perf_counter() - t0


def paired(ours, theirs):
    """Their time / our time over alternating pairs: median, min, max, and
    the median wall seconds of each side."""
    ratios, our_walls, their_walls = [], [], []
    for i in range(pairs + 1):  # the first pair warms the caches
        order = (ours, theirs) if i % 2 == 0 else (theirs, ours)
        t = {side is ours: timed(*side) for side in order}
        if i > 0:
            ratios.append(t[False] / t[True])
            our_walls.append(t[True])
            their_walls.append(t[False])
    return (statistics.median(ratios), min(ratios), max(ratios), statistics.median(our_walls),
            statistics.median(their_walls))


os.makedirs(work, exist_ok=True)
src_dir = os.path.join(work, "src")
os.makedirs(src_dir, exist_ok=True)
data = once(os.path.join(src_dir, "data.bin"), make_input)
exe = {algo: once(os.path.join(work, f"{algo}.exe"), pack(algo, 65535 if algo == "stored" else 16384))
       for algo in ("stored", "lzsa2", "aplib")}
lzsa_stream = once(os.path.join(work, "data.lzsa"),
                   lambda p: run([lzsa, "-f", "2", data, p]))
apultra_stream = once(os.path.join(work, "data.apu"), lambda p: run([apultra, data, p]))

out_dir = os.path.join(work, "out")
out_file = os.path.join(work, "out.bin")
print(f"64 MiB input: {SIZE} bytes; .EXE bytes: "
      + ", ".join(f"{a} {os.path.getsize(p)}" for a, p in exe.items())
      + f"; lzsa -f 2 {os.path.getsize(lzsa_stream)}, apultra {os.path.getsize(apultra_stream)}")
print(f"{'row':40} {'ratio':>7} {'min':>7} {'max':>7} {'ours s':>8} {'theirs s':>9} {'target':>8}")
rows = (
    ("stored unpack / cp", "stored", ["cp", data, out_file], 0.5),
    ("lzsa2 unpack / lzsa -d -f 2", "lzsa2", [lzsa, "-d", "-f", "2", lzsa_stream, out_file], 0.8),
    ("aplib unpack / apultra -d", "aplib", [apultra, "-d", apultra_stream, out_file], 1.2),
)
for label, algo, theirs, target in rows:
    med, lo, hi, ours_s, theirs_s = paired(([ombrefold, "unpack", exe[algo], "-d", out_dir], out_dir),
                                           (theirs, out_file))
    print(f"{label:40} {med:7.2f} {lo:7.2f} {hi:7.2f} {ours_s:8.3f} {theirs_s:9.3f} "
          f"{'>= ' + str(target):>8}")
    if os.path.exists(out_file):
        os.remove(out_file)
    shutil.rmtree(out_dir, ignore_errors=True)

# 1,000 small files: over the same files (flushed) against into an empty folder.
small_src = os.path.join(work, "small-src")
if not os.path.isdir(small_src):
    rng = random.Random(1000)
    os.makedirs(small_src + ".part", exist_ok=True)
    blob = open(data, "rb").read(1 << 20)
    for i in range(1000):
        n = rng.randint(1024, 4096)
        at = rng.randrange(len(blob) - n)
        with open(os.path.join(small_src + ".part", f"f{i:04d}.txt"), "wb") as f:
            f.write(blob[at:at + n])
    os.replace(small_src + ".part", small_src)
small_exe = os.path.join(work, "small.exe")
if not os.path.exists(small_exe):
    run([ombrefold, "pack", "--algo", "stored", small_exe, small_src])
replace_dir = os.path.join(work, "replace")
fresh_dir = os.path.join(work, "fresh")
run([ombrefold, "unpack", small_exe, "-d", replace_dir])


med, lo, hi, replace_s, fresh_s = paired(([ombrefold, "unpack", small_exe, "-d", replace_dir], None),
                                         ([ombrefold, "unpack", small_exe, "-d", fresh_dir], fresh_dir))
print(f"{'1000 files: replaced / into empty folder':40} {1 / med:7.2f} {1 / hi:7.2f} {1 / lo:7.2f} "
      f"{replace_s:8.3f} {fresh_s:9.3f} {'(cost)':>8}")
print(f"(last row: time over the existing files / time into an empty folder; "
      f"{(replace_s - fresh_s) / 1000 * 1e3:.2f} ms more per file)")
