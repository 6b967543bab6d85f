#!/usr/bin/env python3
"""Pack benchmark: packs the whole corpus folder with each algorithm and sets
the wall time and peak memory of `ombrefold pack` against the codec
benchmark's time for the same bytes, then times a tree of 65535 empty files.

The pipeline's own work (walk, naming, reading, writing) is the pack time
less the codec time; it should stay below 5% of the codec time, and peak
memory below compressed size + largest input + 64 MiB.

Usage: pack_bench.py BUILD_DIR [CORPUS_DIR]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "../../../shared/corpus")
ombrefold = os.path.join(build, "ombrefold")
codec_bench = os.path.join(build, "tests/benchmarks/codec_bench")

files = [os.path.join(corpus, f) for f in sorted(os.listdir(corpus))]
sizes = [os.path.getsize(f) for f in files if os.path.isfile(f)]
total_in, largest = sum(sizes), max(sizes)

# Compression speed per algorithm from the codec benchmark (same 16 KiB pieces).
out = subprocess.run([codec_bench, corpus, "1"], check=True, capture_output=True, text=True).stdout
comp_mbps = {}
for line in out.splitlines():
    m = re.match(r"(\w+)\s+(\d+)\s+(\d+)\s+[\d.]+%\s+([\d.]+)\s+([\d.]+)", line)
    if m:
        comp_mbps[m.group(1)] = float(m.group(4))

print(f"corpus: {len(sizes)} files, {total_in} bytes, largest {largest}")
print(f"{'algo':7} {'pack s':>8} {'codec s':>8} {'overhead':>9} {'peak MiB':>9} {'bound MiB':>10} {'exe bytes':>10}")
with tempfile.TemporaryDirectory() as tmp:
    for algo in ("stored", "aplib", "lzsa2", "lzma"):
        exe = os.path.join(tmp, f"{algo}.exe")
        target = "386" if algo == "lzma" else "8086"
        cmd = ["/usr/bin/time", "-f", "%e %M", ombrefold, "pack", "--algo", algo, "--target", target, exe, corpus]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"pack failed: {r.stderr}")
        wall, rss_kib = r.stderr.strip().splitlines()[-1].split()
        wall = float(wall)
        codec_s = total_in / (comp_mbps[algo] * 1e6) if comp_mbps.get(algo) else 0.0
        exe_size = os.path.getsize(exe)
        bound = exe_size + largest + 64 * 2**20
        overhead = f"{(wall - codec_s) / codec_s * 100:8.1f}%" if codec_s > 0.05 else "     n/a"
        print(f"{algo:7} {wall:8.2f} {codec_s:8.2f} {overhead} {int(rss_kib) / 1024:9.1f} {bound / 2**20:10.1f} {exe_size:10}")

    many = os.path.join(tmp, "many")
    os.mkdir(many)
    for i in range(65535):
        open(os.path.join(many, f"f{i:05d}"), "w").close()
    t0 = time.monotonic()
    subprocess.run([ombrefold, "pack", "--algo", "stored", os.path.join(tmp, "many.exe"), many],
                   check=True, capture_output=True)
    print(f"65535 empty files: packed in {time.monotonic() - t0:.2f} s")
