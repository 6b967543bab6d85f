#!/usr/bin/env python3
"""Runs one DOS .EXE headless in DOSBox and reports what it did.

The .EXE goes into a fresh temporary directory mounted as C:, is started
from C:\\X (its extraction directory) with standard output redirected to
C:\\OUT.TXT, and the autoexec writes the exit code, found with IF ERRORLEVEL,
to C:\\RC.TXT before DOSBox exits. No window (SDL dummy drivers), no sound,
a hard timeout. FAT floppy images can be mounted as further drives (DOS's
own file system code then runs, not the host folder's), and the program can
be started from any of them. As a program (for tests not written in Python):

    dosbox_run.py [--dir DIR] [--name NAME] [--cpu TYPE] PROGRAM [ARG...]

runs PROGRAM as C:\\NAME with the command tail ARG..., in DIR when given
(files already in DIR/X are the program's to read; afterwards DIR holds
OUT.TXT, RC.TXT and the files it wrote in X), prints the exit code and the
captured output and leaves everything in the directory it names. TYPE is
DOSBox's cputype (e.g. 386_slow: a 386 on the interpreting core).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

TIMEOUT_SECONDS = 60


@dataclass
class DosRun:
    exit_code: int
    stdout: bytes
    extracted: Path  # host directory that was C:\X
    root: Path  # host directory that was C:


def _config(root: Path, cputype: str, floppies: dict[str, Path]) -> str:
    # A chosen CPU type needs the interpreting core: the dynamic one runs
    # whatever the host has.
    core = "auto" if cputype == "auto" else "normal"
    lines = [
        "[sdl]", "fullscreen=false", "output=surface", "autolock=false",
        "[dosbox]", "machine=svga_s3", "memsize=16",
        "[cpu]", f"core={core}", f"cputype={cputype}", "cycles=max",
        "[mixer]", "nosound=true",
        "[sblaster]", "sbtype=none",
        "[gus]", "gus=false",
        "[speaker]", "pcspeaker=false", "tandy=off", "disney=false",
        "[midi]", "mpu401=none", "mididevice=none",
        "[joystick]", "joysticktype=none",
        "[serial]", "serial1=disabled", "serial2=disabled",
        "serial3=disabled", "serial4=disabled",
        "[dos]", "xms=true", "ems=false", "umb=false",
        "[autoexec]",
        f"mount c {root}",
        *[f"imgmount {drive.lower()} {image} -t floppy" for drive, image in floppies.items()],
        "c:",
        "call C:\\RUN.BAT",
        "exit",
    ]
    return "\n".join(lines) + "\n"


def _batch(program: str, run_from: str, tail: str) -> str:
    # The autoexec holds few lines; the ladder lives in a batch file on C:.
    drive, folder = run_from.split(":", 1)
    lines = ["@echo off", f"{drive}:", f"cd {folder}", f"{program}{tail} > C:\\OUT.TXT"]
    # IF ERRORLEVEL n holds for every code >= n, so the ladder goes down;
    # a redirection on a false IF would still truncate its file, hence GOTO.
    lines += [f"if errorlevel {n} goto rc{n}" for n in range(255, 0, -1)]
    for n in range(0, 256):
        lines += [f":rc{n}", f"echo {n} > C:\\RC.TXT", "goto done"]
    lines.append(":done")
    return "\r\n".join(lines) + "\r\n"


def run_exe(exe: bytes | None, keep_dir: Path | None = None, exe_name: str = "SFX.EXE",
            extra_files: dict[str, bytes] | None = None, args: list[str] | None = None,
            cputype: str = "auto", program: str | None = None, run_from: str = "C:\\X",
            floppies: dict[str, Path] | None = None) -> DosRun:
    """Runs the program bytes `exe` as C:\\<exe_name> ARGS... from C:\\X.

    exe_name may name a folder under C: ("X/SETUP.EXE"). `program` starts
    another DOS path instead (one already on C: or on a floppy; `exe` may
    then be None), `run_from` is the current directory it starts in, and
    `floppies` maps drive letters to FAT images mounted before the run."""
    root = Path(tempfile.mkdtemp(prefix="ombre-dosbox-")) if keep_dir is None else keep_dir
    root.mkdir(parents=True, exist_ok=True)
    for stale in ("RC.TXT", "OUT.TXT"):  # from an earlier run in keep_dir
        (root / stale).unlink(missing_ok=True)
    extracted = root / "X"
    extracted.mkdir(exist_ok=True)
    for name, data in (extra_files or {}).items():
        (extracted / name).write_bytes(data)
    if exe is not None:
        (root / exe_name).parent.mkdir(parents=True, exist_ok=True)
        (root / exe_name).write_bytes(exe)
    if program is None:
        program = "C:\\" + exe_name.replace("/", "\\")
    tail = "".join(" " + a for a in (args or []))
    (root / "RUN.BAT").write_text(_batch(program, run_from, tail), newline="")
    conf = root / "run.conf"
    conf.write_text(_config(root, cputype, floppies or {}))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
               HOME=str(root))  # no user config of DOSBox gets read
    cmd = ["dosbox", "-conf", str(conf), "-exit"]
    try:
        subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=TIMEOUT_SECONDS, check=False)
    except subprocess.TimeoutExpired as exc:
        raise RuntimeError(f"DOSBox did not finish within {TIMEOUT_SECONDS} s") from exc
    rc_file = root / "RC.TXT"
    if not rc_file.exists():
        raise RuntimeError(f"DOSBox left no exit code in {root}")
    out_file = root / "OUT.TXT"
    return DosRun(exit_code=int(rc_file.read_text().split()[0]),
                  stdout=out_file.read_bytes() if out_file.exists() else b"",
                  extracted=extracted, root=root)


def remove(run: DosRun) -> None:
    shutil.rmtree(run.root, ignore_errors=True)


def main() -> int:
    parser = argparse.ArgumentParser(description="Runs one DOS program headless in DOSBox.")
    parser.add_argument("--dir", type=Path, help="host directory to serve as C: (kept)")
    parser.add_argument("--name", default="SFX.EXE", help="the program's name in C:\\")
    parser.add_argument("--cpu", default="auto", help="DOSBox cputype")
    parser.add_argument("program", type=Path)
    parser.add_argument("args", nargs="*")
    opts = parser.parse_args()
    try:
        run = run_exe(opts.program.read_bytes(), keep_dir=opts.dir, exe_name=opts.name,
                      args=opts.args, cputype=opts.cpu)
    except RuntimeError as exc:
        print(f"dosbox_run.py: {exc}", file=sys.stderr)
        return 1
    sys.stdout.write(f"exit code {run.exit_code}\n")
    sys.stdout.buffer.write(run.stdout)
    sys.stdout.write(f"extracted into {run.extracted}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
