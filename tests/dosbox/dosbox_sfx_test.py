#!/usr/bin/env python3
"""DOS-side checks of the stubs, run in DOSBox (8086 .. Pentium blobs; DOSBox
has no MMX, so the MMX and Pentium III blobs are left to the harness).

  packed  OMBREFOLD TARGET ALGO  pack a mixed tree with `ombrefold pack`, run
                                 it, compare every file with the tree and with
                                 `ombrefold unpack`, and the "  NAME" lines
  vectors STUB ALGO              archives laid out here from the shared decode
                                 vectors (independent encoders' streams)
  run-after OMBREFOLD TAIL.COM   the command tail the started program gets
  refusals STUB                  malformed archives: exit code 1, the message,
                                 nothing written
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dosbox_run import remove, run_exe  # noqa: E402
from sfx_archive import (APLIB, LZSA2, STORED, Archive, Chunk, Entry,  # noqa: E402
                         sfx_bytes, stored_chunks)

SHARED = Path(os.environ.get("OMBRE_SHARED", Path(__file__).resolve().parents[3] / "shared"))
CORPUS = SHARED / "corpus"
VECTORS = SHARED / "vectors"
ALGO_BYTES = {"stored": STORED, "aplib": APLIB, "lzsa2": LZSA2}
SUFFIX = {APLIB: ".aplib", LZSA2: ".lzsa2"}


class Failure(Exception):
    pass


def expect(cond: bool, what: str) -> None:
    if not cond:
        raise Failure(what)


def listing(names) -> bytes:
    return b"".join(b"  " + n + b"\r\n" for n in names)


def files_in(d: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in sorted(d.iterdir()) if p.is_file()}


def digest_multiset(blobs) -> list[str]:
    return sorted(hashlib.sha256(b).hexdigest() for b in blobs)


def mixed_tree(root: Path) -> None:
    """Corpus files plus the sizes and names that catch chunking and naming
    faults: empty, one byte, exactly one chunk, one chunk and a byte."""
    for name in ("gpl-3.txt", "services.txt"):
        shutil.copy(CORPUS / name, root / name)
    # slices keep the host's optimal parsers quick
    for name, size in (("pxe-e1000.rom", 24000), ("coreutils-news.gz", 20000)):
        (root / name).write_bytes((CORPUS / name).read_bytes()[:size])
    sub = root / "Sub Dir"
    sub.mkdir()
    seabios = (CORPUS / "seabios.bin").read_bytes()
    (root / "empty").write_bytes(b"")
    (root / "one.byte").write_bytes(b"\x7f")
    (root / "exact.16k").write_bytes(seabios[:16384])
    (sub / "over.16k").write_bytes(seabios[16384:32769])
    (sub / "Long File Name.text").write_bytes(b"mangled name\r\n" * 100)
    (sub / "two.dots.tar").write_bytes(bytes(range(256)) * 70)


def check_packed(ombrefold: str, target: str, algo: str) -> None:
    work = Path(tempfile.mkdtemp(prefix="ombre-packed-"))
    try:
        tree = work / "tree"
        tree.mkdir()
        mixed_tree(tree)
        exe = work / "OUT.EXE"
        subprocess.run([ombrefold, "pack", "--algo", algo, "--target", target, str(exe),
                        str(tree)], check=True, stderr=subprocess.DEVNULL)
        host = work / "host"
        subprocess.run([ombrefold, "unpack", str(exe), "-d", str(host)], check=True)
        expected = files_in(host)
        run = run_exe(exe.read_bytes())
        try:
            expect(run.exit_code == 0, f"exit code {run.exit_code}, output {run.stdout!r}")
            got = files_in(run.extracted)
            expect(sorted(got) == sorted(expected),
                   f"names on DOS {sorted(got)} differ from the host's {sorted(expected)}")
            for name, data in expected.items():
                expect(got[name] == data, f"{name}: contents differ from the host unpack")
            originals = [p.read_bytes() for p in tree.rglob("*") if p.is_file()]
            expect(digest_multiset(got.values()) == digest_multiset(originals),
                   "extracted contents are not the packed tree's")
            printed = [line[2:] for line in run.stdout.split(b"\r\n") if line]
            expect(sorted(printed) == sorted(n.encode() for n in expected),
                   f"listing {run.stdout!r}")
            expect(run.stdout == listing(printed), f"listing lines malformed: {run.stdout!r}")
        finally:
            remove(run)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def vector_entries(algo: int) -> list[Entry]:
    """One file per vector; two more that chain vectors into several chunks."""
    def chunk(name: str) -> tuple[Chunk, bytes]:
        data = (VECTORS / f"{name}.bin").read_bytes()
        if algo == STORED:
            return Chunk(data, len(data)), data
        return Chunk((VECTORS / f"{name}{SUFFIX[algo]}").read_bytes(), len(data)), data

    names = sorted(p.stem for p in VECTORS.glob("*.bin"))
    # stored names at the edges of what the name check lets through
    edge_names = [b"A", b"ABCDEFGH.TXT", b"COM0", b"LPT10", b"CONX", b"CON1.TXT",
                  b"$%'-@^_`.{}~", b"!#&().X", b"NUL0.A", b"V9"]
    assert len(edge_names) >= len(names)
    entries = []
    for stored, name in zip(edge_names, names):
        c, data = chunk(name)
        entries.append(Entry(stored, [c], data))
    for label, parts in (("CHAIN1.BIN", ["text-16384", "one-byte"]),
                         ("CHAIN2.BIN", ["zeros-16384", "random-16384", "tail-1000"])):
        pieces = [chunk(p) for p in parts]
        entries.append(Entry(label.encode(), [c for c, _ in pieces],
                             b"".join(d for _, d in pieces)))
    entries.append(Entry(b"EMPTY", [Chunk(b"", 0)], b""))
    return entries


def check_vectors(stub: bytes, algo: int) -> None:
    entries = vector_entries(algo)
    if algo == STORED:
        # stored chunks above 16384 bytes go through g_dst in pieces
        big = (CORPUS / "vim-options.txt").read_bytes()[:65535 + 40000]
        entries.append(Entry(b"BIG.TXT", stored_chunks(big, 65535), big))
    entries[0].ts = 0x285D645C  # 2000-02-29 12:34:56: the date call must not fail
    run = run_exe(sfx_bytes(stub, Archive(algo, entries)))
    try:
        expect(run.exit_code == 0, f"exit code {run.exit_code}, output {run.stdout!r}")
        expect(run.stdout == listing(e.name for e in entries), f"listing {run.stdout!r}")
        got = files_in(run.extracted)
        for e in entries:
            expect(got.get(e.name.decode()) == e.content, f"{e.name!r}: contents differ")
    finally:
        remove(run)


def check_run_after(ombrefold: str, tail_com: str) -> None:
    for command, tail in ((b"TAIL.COM one  two /x", b" one  two /x"), (b"TAIL.COM", b"")):
        work = Path(tempfile.mkdtemp(prefix="ombre-runafter-"))
        try:
            tree = work / "tree"
            tree.mkdir()
            shutil.copy(tail_com, tree / "TAIL.COM")
            (tree / "data.txt").write_bytes(b"payload\r\n")
            exe = work / "OUT.EXE"
            subprocess.run([ombrefold, "pack", "--algo", "stored", "--run-after",
                            command.decode(), str(exe), str(tree)],
                           check=True, stderr=subprocess.DEVNULL)
            run = run_exe(exe.read_bytes())
            try:
                expect(run.exit_code == 0, f"exit code {run.exit_code}: {run.stdout!r}")
                tail_txt = run.extracted / "TAIL.TXT"
                expect(tail_txt.exists(), f"{command!r}: the program did not run")
                expect(tail_txt.read_bytes() == tail,
                       f"{command!r}: tail {tail_txt.read_bytes()!r}, wanted {tail!r}")
            finally:
                remove(run)
        finally:
            shutil.rmtree(work, ignore_errors=True)


def refusal_cases(stub: bytes):
    text = (VECTORS / "text-16384.bin").read_bytes()
    ap = (VECTORS / "text-16384.aplib").read_bytes()
    ap_tail = (VECTORS / "tail-1000.aplib").read_bytes()
    lz = (VECTORS / "text-16384.lzsa2").read_bytes()
    ok = Entry(b"FIRST.TXT", [Chunk(b"hi", 2)], b"hi")

    def sfx(algo, *entries, trailer=b"OFTR", offset=None, **kw):
        return sfx_bytes(stub, Archive(algo, list(entries), **kw), trailer, offset)

    def cut(data: bytes, keep: int) -> bytes:
        """The archive cut to `keep` bytes, the trailer kept."""
        return data[:len(stub) + keep] + data[-8:]

    one_byte_file = Entry(b"T", [Chunk(b"x" * 50, 50)], b"x" * 50)
    # (what the archive has wrong, SFX bytes, message, files that may be left)
    return [
        ("algorithm byte 3", sfx(3, ok), b"bad algo", []),
        ("archive magic", sfx(STORED, ok, magic=b"OFAX"), b"bad archive header", []),
        ("archive version", sfx(STORED, ok, version=2), b"bad archive header", []),
        ("trailer magic", sfx(STORED, ok, trailer=b"OFTX"), b"bad trailer", []),
        ("archive offset above 2 GiB", sfx(STORED, ok, offset=0x80000000), b"bad trailer", []),
        ("parent directory name", sfx(STORED, ok, Entry(b"..", [Chunk(b"x", 1)], b"x")),
         b"bad name", ["FIRST.TXT"]),
        ("backslash in name", sfx(STORED, Entry(b"A\\B", [Chunk(b"x", 1)])), b"bad name", []),
        ("device name", sfx(STORED, Entry(b"con.txt", [Chunk(b"x", 1)])), b"bad name", []),
        ("name_len 14", sfx(STORED, Entry(b"ABCDEFGHI.TXT", [Chunk(b"x", 1)])), b"bad name", []),
        *[(f"name {n!r}", sfx(STORED, Entry(n, [Chunk(b"x", 1)])), b"bad name", [])
          for n in (b"A.B.C", b".TXT", b"NAME.", b"ABCDEFGHI", b"A.TXTX", b"A B", b"A*B",
                    b"A\x7f", b"\xe9", b"A\x00B", b"lpt9", b"AUX.X", b"A:B", b"CLOCK$",
                    b"clock$.txt")],
        *[(f"run-after {c!r}", sfx(STORED, ok, run_after=c), b"program not .COM or .EXE",
           ["FIRST.TXT"]) for c in (b"GO.BAT", b"README.TXT /Q", b"BIN.EXE\\GO")],
        ("name_len 1", sfx(STORED, Entry(b"", [Chunk(b"x", 1)], name_len=1)), b"bad name", []),
        ("zero csize", sfx(STORED, Entry(b"Z", [Chunk(b"", 5)])),
         b"zero csize, nonzero usize", ["Z"]),
        ("stored csize differs from usize", sfx(STORED, Entry(b"S", [Chunk(b"x" * 50, 100)])),
         b"bad stored chunk", ["S"]),
        ("archive cut inside a payload", cut(sfx(STORED, one_byte_file), 25 + 16 + 20),
         b"truncated archive", ["T"]),
        ("aplib payload above g_src", sfx(APLIB, Entry(b"A", [Chunk(bytes(18465), 100)])),
         b"aplib csize", ["A"]),
        ("lzsa2 usize above g_dst", sfx(LZSA2, Entry(b"L", [Chunk(lz, 16385)])),
         b"lzsa2 usize", ["L"]),
        ("aplib stream cut short", sfx(APLIB, Entry(b"A", [Chunk(ap[:-40], len(text))])),
         b"corrupt chunk data", ["A"]),
        ("aplib usize one more than the stream",
         sfx(APLIB, Entry(b"A", [Chunk(ap_tail, 1001)])), b"corrupt chunk data", ["A"]),
        ("aplib match before the output start",
         sfx(APLIB, Entry(b"A", [Chunk(bytes([0x41, 0xD8, 0x05, 0x00]), 4)])),
         b"corrupt chunk data", ["A"]),
        ("lzsa2 usize one less than the stream",
         sfx(LZSA2, Entry(b"L", [Chunk(lz, len(text) - 1)])), b"corrupt chunk data", ["L"]),
        ("lzsa2 repeat match before any match",
         sfx(LZSA2, Entry(b"L", [Chunk(bytes([0xE8, 0x41, 0xE7, 0xE8]), 3)])),
         b"corrupt chunk data", ["L"]),
    ]


def check_refusals(stub: bytes) -> None:
    failures = []
    for label, exe, message, allowed in refusal_cases(stub):
        run = run_exe(exe)
        try:
            lines = [ln for ln in run.stdout.split(b"\r\n") if ln]
            left = sorted(files_in(run.extracted))
            if run.exit_code != 1:
                failures.append(f"{label}: exit code {run.exit_code}")
            elif not lines or lines[-1] != b"ombrefold: " + message:
                failures.append(f"{label}: output {run.stdout!r}")
            elif not set(left) <= set(allowed):
                failures.append(f"{label}: wrote {left}")
        finally:
            remove(run)
    if failures:
        raise Failure("; ".join(failures))


def main() -> int:
    cmd, args = sys.argv[1], sys.argv[2:]
    try:
        if cmd == "packed":
            check_packed(*args)
        elif cmd == "vectors":
            check_vectors(Path(args[0]).read_bytes(), ALGO_BYTES[args[1]])
        elif cmd == "run-after":
            check_run_after(*args)
        elif cmd == "refusals":
            check_refusals(Path(args[0]).read_bytes())
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Failure as exc:
        print(f"FAIL: {exc}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
