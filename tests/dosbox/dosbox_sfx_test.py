#!/usr/bin/env python3
"""DOS-side checks of the stubs, run in DOSBox (8086 .. Pentium blobs; DOSBox
has no MMX or CMOV, so the MMX and Pentium III blobs extract in the harness
only, and here only refuse the processor).

  packed  OMBREFOLD TARGET ALGO  pack a mixed tree with `ombrefold pack`, run
                                 it, compare every file with the tree and with
                                 `ombrefold unpack`, and the "  NAME" lines
  vectors STUB ALGO              archives laid out here from the shared decode
                                 vectors (independent encoders' streams)
  run-after OMBREFOLD TAIL.COM EXIT7.COM
                                 the command tail the started program gets,
                                 and its return code as the batch's ERRORLEVEL
  refusals STUB                  malformed archives: exit code 1, the message,
                                 nothing written
  self-overwrite OMBREFOLD TARGET ALGO
                                 an archive holding an entry of its own name,
                                 run where that entry would land (a host
                                 folder, a FAT floppy): refused, nothing
                                 written; run from another folder: extracted
  full-floppy OMBREFOLD          extraction onto a 360 KB floppy that fills
                                 up: the cut file named and deleted
  cpu-checks OMBREFOLD           each stub on a DOSBox CPU below its tier
                                 names the processor it needs; on its tier
                                 it extracts
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dosbox_run import DosRun, remove, run_exe  # noqa: E402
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


def pack(ombrefold: str, options: list[str], exe: Path, *inputs: Path) -> bytes:
    subprocess.run([ombrefold, "pack", *options, str(exe), *map(str, inputs)], check=True,
                   stderr=subprocess.DEVNULL)
    return exe.read_bytes()


def last_line(run: DosRun) -> bytes:
    lines = [ln for ln in run.stdout.split(b"\r\n") if ln]
    return lines[-1] if lines else b""


def check_run_after(ombrefold: str, tail_com: str, exit7_com: str) -> None:
    # a batch file must see the program's failure: the stub hands its return
    # code on, and the rig reads the exit code through IF ERRORLEVEL
    work = Path(tempfile.mkdtemp(prefix="ombre-runafter-"))
    try:
        tree = work / "tree"
        tree.mkdir()
        shutil.copy(exit7_com, tree / "EXIT7.COM")
        run = run_exe(pack(ombrefold, ["--run-after", "EXIT7.COM"], work / "OUT.EXE", tree))
        try:
            expect(run.exit_code == 7, f"EXIT7.COM: ERRORLEVEL {run.exit_code}: {run.stdout!r}")
        finally:
            remove(run)
    finally:
        shutil.rmtree(work, ignore_errors=True)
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


def floppy(path: Path, kib: int, files: dict[str, bytes]) -> Path:
    subprocess.run(["mkfs.fat", "-C", str(path), str(kib)], check=True,
                   stdout=subprocess.DEVNULL)
    for name, data in files.items():
        src = path.parent / ("put-" + name)
        src.write_bytes(data)
        subprocess.run(["mcopy", "-i", str(path), str(src), "::" + name], check=True)
        src.unlink()
    return path


def floppy_files(image: Path) -> dict[str, bytes]:
    listing = subprocess.run(["mdir", "-i", str(image), "-b", "::"], check=False,
                             capture_output=True, text=True).stdout
    names = [line.strip().split("/")[-1] for line in listing.splitlines() if line.strip()]
    return {n: subprocess.run(["mtype", "-i", str(image), "::" + n], check=True,
                              capture_output=True).stdout for n in names}


def floppy_free(image: Path) -> int:
    listing = subprocess.run(["mdir", "-i", str(image), "::"], check=True, capture_output=True,
                             text=True).stdout
    line = next(ln for ln in listing.splitlines() if "bytes free" in ln)
    return int("".join(ch for ch in line.split("bytes free")[0] if ch.isdigit()))


def check_self_overwrite(ombrefold: str, target: str, algo: str) -> None:
    work = Path(tempfile.mkdtemp(prefix="ombre-self-"))
    try:
        tree = work / "in"
        tree.mkdir()
        old_install = b"MZ an older INSTALL.EXE\r\n" * 40
        (tree / "INSTALL.EXE").write_bytes(old_install)
        (tree / "DATA.BIN").write_bytes(bytes(range(256)) * 30)  # sorts before INSTALL.EXE
        (tree / "README.TXT").write_bytes(b"read me\r\n" * 50)
        exe = pack(ombrefold, ["--algo", algo, "--target", target], work / "INSTALL.EXE", tree)
        refusal = b"ombrefold: INSTALL.EXE: would overwrite this archive"

        # in its own folder on the host-mounted C:, started by its name and
        # by another spelling of its path
        for program in ("INSTALL.EXE", "..\\X\\install.exe"):
            run = run_exe(exe, exe_name="X/INSTALL.EXE", program=program)
            try:
                expect(run.exit_code == 1 and last_line(run) == refusal,
                       f"host folder, {program}: exit code {run.exit_code}, output {run.stdout!r}")
                expect(files_in(run.extracted) == {"INSTALL.EXE": exe},
                       f"host folder, {program}: left {sorted(files_in(run.extracted))}")
            finally:
                remove(run)

        # on a FAT floppy: DOS's own file system code
        image = floppy(work / "self.img", 1440, {"INSTALL.EXE": exe})
        run = run_exe(None, program="A:\\INSTALL.EXE", run_from="A:\\", floppies={"A": image})
        try:
            expect(run.exit_code == 1 and last_line(run) == refusal,
                   f"FAT floppy: exit code {run.exit_code}, output {run.stdout!r}")
            left = floppy_files(image)
            expect(left == {"INSTALL.EXE": exe}, f"FAT floppy: left {sorted(left)}")
        finally:
            remove(run)

        # from another folder its own file is no destination
        run = run_exe(exe, exe_name="INSTALL.EXE")
        try:
            expect(run.exit_code == 0, f"other folder: exit code {run.exit_code}: {run.stdout!r}")
            expect(files_in(run.extracted) == files_in(tree), "other folder: files differ")
        finally:
            remove(run)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_full_floppy(ombrefold: str) -> None:
    """The archive on C:, extracted onto a 360 KB floppy that B.BIN overfills."""
    work = Path(tempfile.mkdtemp(prefix="ombre-full-"))
    try:
        tree = work / "in"
        tree.mkdir()
        a_txt = b"the first file fits\r\n" * 200
        (tree / "A.TXT").write_bytes(a_txt)
        x = 1
        big = bytearray()
        while len(big) < 1300890:  # seeded noise: every byte must reach the disk
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            big += (x >> 8).to_bytes(3, "little")
        (tree / "B.BIN").write_bytes(bytes(big[:1300890]))
        (tree / "C.TXT").write_bytes(b"never reached\r\n")
        exe = pack(ombrefold, ["--algo", "stored"], work / "SFX.EXE", tree)
        image = floppy(work / "full.img", 360, {})
        expected_free = floppy_free(floppy(work / "a-only.img", 360, {"A.TXT": a_txt}))
        run = run_exe(exe, run_from="A:\\", floppies={"A": image})
        try:
            expect(run.exit_code == 1, f"exit code {run.exit_code}, output {run.stdout!r}")
            expect(run.stdout == b"  A.TXT\r\nombrefold: B.BIN: write error\r\n",
                   f"output {run.stdout!r}")
            left = floppy_files(image)
            expect(left == {"A.TXT": a_txt}, f"left on the floppy: {sorted(left)}")
            expect(floppy_free(image) == expected_free, "the cut file's clusters were not freed")
        finally:
            remove(run)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# (target, algo, DOSBox cputype, the message; None: it extracts)
CPU_CASES = [
    ("386", "aplib", "386", None),
    ("386", "lzma", "386", None),
    ("pentium", "lzsa2", "386", b"needs a Pentium"),
    ("pentium", "lzsa2", "pentium_slow", None),
    ("pentium-mmx", "aplib", "pentium_slow", b"needs a Pentium MMX"),
    ("p3", "stored", "pentium_slow", b"needs a Pentium III"),
]


def check_cpu(ombrefold: str) -> None:
    work = Path(tempfile.mkdtemp(prefix="ombre-cpu-"))
    failures = []
    try:
        tree = work / "in"
        tree.mkdir()
        content = (CORPUS / "services.txt").read_bytes()[:20000]
        (tree / "SERVICES.TXT").write_bytes(content)
        for n, (target, algo, cputype, message) in enumerate(CPU_CASES):
            label = f"{target} {algo} on {cputype}"
            exe = pack(ombrefold, ["--algo", algo, "--target", target], work / f"{n}.EXE", tree)
            try:
                run = run_exe(exe, cputype=cputype)
            except RuntimeError as exc:  # a hang runs into the rig's timeout
                failures.append(f"{label}: {exc}")
                continue
            try:
                left = files_in(run.extracted)
                if message is None:
                    if run.exit_code != 0 or left != {"SERVICES.TXT": content}:
                        failures.append(f"{label}: exit code {run.exit_code}, {run.stdout!r}")
                elif (run.exit_code, run.stdout, left) != (1, b"ombrefold: " + message + b"\r\n",
                                                           {}):
                    failures.append(f"{label}: exit code {run.exit_code}, {run.stdout!r}, "
                                    f"left {sorted(left)}")
            finally:
                remove(run)
    finally:
        shutil.rmtree(work, ignore_errors=True)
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
        elif cmd == "self-overwrite":
            check_self_overwrite(*args)
        elif cmd == "full-floppy":
            check_full_floppy(*args)
        elif cmd == "cpu-checks":
            check_cpu(*args)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Failure as exc:
        print(f"FAIL: {exc}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
