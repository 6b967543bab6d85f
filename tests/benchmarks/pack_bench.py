#!/usr/bin/env python3
"""Pack benchmark, in three parts.

1. The corpus folder, packed with each algorithm on one core (taskset -c 0):
   the wall time of `ombrefold pack` against the codec benchmark's time for
   the same bytes, so that the pipeline's own work (walk, naming, reading,
   writing) shows; it should stay below 5% of the codec time.
2. A 64 MiB tree, packed with each algorithm on one core and on every core
   the process may use, in the same run, once as two files of 32 MiB and
   once as 64 files of 1 MiB: the wall-time ratio, and the peak memory
   (/usr/bin/time -v) against the bound 1.1 x input + 24 MiB per coding
   thread. The tree is the corpus files concatenated in name order, the
   whole repeated until 64 MiB, each repetition rotated by a further 4099
   bytes so that chunk boundaries fall elsewhere each time; no random bytes,
   so every run packs the same tree.
3. A tree of 65535 empty files.

Usage: pack_bench.py BUILD_DIR [CORPUS_DIR] [--algos a,b] [--skip-tree]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

ALGOS = ("stored", "aplib", "lzsa2", "lzma")
TREE_BYTES = 64 * 2**20
ROTATION_STEP = 4099
MIB = 2**20

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("corpus", nargs="?",
                    default=os.path.join(os.path.dirname(__file__), "../../../shared/corpus"))
parser.add_argument("--algos", default=",".join(ALGOS))
parser.add_argument("--skip-tree", action="store_true", help="leave out part 2")
args = parser.parse_args()
algos = args.algos.split(",")
ombrefold = os.path.join(args.build, "ombrefold")
codec_bench = os.path.join(args.build, "tests/benchmarks/codec_bench")
all_cpus = sorted(os.sched_getaffinity(0))


def timed_pack(algo, exe, inputs, cpus):
    """Wall s, user s, sys s and peak RSS KiB of one pack on the given cpus."""
    target = "386" if algo == "lzma" else "8086"
    cpu_list = ",".join(str(c) for c in cpus)
    cmd = ["taskset", "-c", cpu_list, "/usr/bin/time", "-v", ombrefold, "pack", "--algo", algo,
           "--target", target, exe] + inputs
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"pack failed: {r.stderr}")
    fields = {}
    for line in r.stderr.splitlines():
        key, _, value = line.strip().rpartition(": ")
        fields[key] = value
    h_m_s = [float(x) for x in fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":")]
    wall = sum(x * 60**i for i, x in enumerate(reversed(h_m_s)))
    return (wall, float(fields["User time (seconds)"]), float(fields["System time (seconds)"]),
            int(fields["Maximum resident set size (kbytes)"]))


files = [os.path.join(args.corpus, f) for f in sorted(os.listdir(args.corpus))]
files = [f for f in files if os.path.isfile(f)]
sizes = [os.path.getsize(f) for f in files]
total_in, largest = sum(sizes), max(sizes)

# 1. The corpus on one core against the codec benchmark's speed.
out = subprocess.run(["taskset", "-c", str(all_cpus[0]), codec_bench, args.corpus, "1"],
                     check=True, capture_output=True, text=True).stdout
comp_mbps = {}
for line in out.splitlines():
    m = re.match(r"(\w+)\s+(\d+)\s+(\d+)\s+[\d.]+%\s+([\d.]+)\s+([\d.]+)", line)
    if m:
        comp_mbps[m.group(1)] = float(m.group(4))

print(f"corpus: {len(sizes)} files, {total_in} bytes, largest {largest}; one core")
print(f"{'algo':7} {'pack s':>8} {'codec s':>8} {'overhead':>9} {'peak MiB':>9} {'exe bytes':>10}")
with tempfile.TemporaryDirectory() as tmp:
    for algo in algos:
        exe = os.path.join(tmp, f"{algo}.exe")
        wall, _, _, rss_kib = timed_pack(algo, exe, [args.corpus], all_cpus[:1])
        codec_s = total_in / (comp_mbps[algo] * 1e6) if comp_mbps.get(algo) else 0.0
        overhead = f"{(wall - codec_s) / codec_s * 100:8.1f}%" if codec_s > 0.05 else "     n/a"
        print(f"{algo:7} {wall:8.2f} {codec_s:8.2f} {overhead} {rss_kib / 1024:9.1f} "
              f"{os.path.getsize(exe):10}")

    # 2. The 64 MiB tree on one core and on all.
    if not args.skip_tree:
        stream = b"".join(open(f, "rb").read() for f in files)
        parts, have, k = [], 0, 0
        while have < TREE_BYTES:
            r = (k * ROTATION_STEP) % len(stream)
            parts.append(stream[r:] + stream[:r])
            have += len(stream)
            k += 1
        tree_bytes = b"".join(parts)[:TREE_BYTES]
        threads = len(all_cpus)
        print(f"\n64 MiB tree: one core against {threads} cores (cpus {all_cpus[0]}-{all_cpus[-1]})")
        print(f"{'layout':9} {'algo':7} {'1-core s':>9} {'N-core s':>9} {'speed-up':>9} "
              f"{'N user s':>9} {'1-core MiB':>11} {'N-core MiB':>11} {'bound 1':>8} {'bound N':>8}")
        for count in (2, 64):
            tree = os.path.join(tmp, f"tree{count}")
            os.mkdir(tree)
            size = TREE_BYTES // count
            for i in range(count):
                with open(os.path.join(tree, f"part{i:02d}.bin"), "wb") as f:
                    f.write(tree_bytes[i * size:(i + 1) * size])
            for algo in algos:
                exe = os.path.join(tmp, f"tree{count}-{algo}.exe")
                one = timed_pack(algo, exe, [tree], all_cpus[:1])
                many = timed_pack(algo, exe, [tree], all_cpus)
                bound_1 = 1.1 * TREE_BYTES / MIB + 24
                bound_n = 1.1 * TREE_BYTES / MIB + 24 * threads
                print(f"{count:3} files {algo:7} {one[0]:9.2f} {many[0]:9.2f} "
                      f"{one[0] / many[0]:8.2f}x {many[1]:9.2f} {one[3] / 1024:11.1f} "
                      f"{many[3] / 1024:11.1f} {bound_1:8.1f} {bound_n:8.1f}")

    # 3. Many empty files.
    many = os.path.join(tmp, "many")
    os.mkdir(many)
    for i in range(65535):
        open(os.path.join(many, f"f{i:05d}"), "w").close()
    t0 = time.monotonic()
    subprocess.run([ombrefold, "pack", "--algo", "stored", os.path.join(tmp, "many.exe"), many],
                   check=True, capture_output=True)
    print(f"\n65535 empty files: packed in {time.monotonic() - t0:.2f} s")
