#!/usr/bin/env python3
"""Runs one DOS .EXE headless in DOSBox and reports what it did.

The .EXE goes into a fresh temporary directory mounted as C:, is started
from C:\\X (its extraction directory) with standard output redirected to
C:\\OUT.TXT, and the autoexec writes the exit code, found with IF ERRORLEVEL,
to C:\\RC.TXT before DOSBox exits. No window (SDL dummy drivers), no sound,
a hard timeout. As a program: dosbox_run.py SFX.EXE prints the exit code and
the captured output and leaves the extracted files in the directory it names.
"""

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


def _config(root: Path, exe_name: str) -> str:
    lines = [
        "[sdl]", "fullscreen=false", "output=surface", "autolock=false",
        "[dosbox]", "machine=svga_s3", "memsize=16",
        "[cpu]", "core=auto", "cputype=auto", "cycles=max",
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
        "c:",
        "call C:\\RUN.BAT",
        "exit",
    ]
    return "\n".join(lines) + "\n"


def _batch(exe_name: str) -> str:
    # The autoexec holds few lines; the ladder lives in a batch file on C:.
    lines = ["@echo off", "cd \\X", f"C:\\{exe_name} > C:\\OUT.TXT"]
    # IF ERRORLEVEL n holds for every code >= n, so the ladder goes down;
    # a redirection on a false IF would still truncate its file, hence GOTO.
    lines += [f"if errorlevel {n} goto rc{n}" for n in range(255, 0, -1)]
    for n in range(0, 256):
        lines += [f":rc{n}", f"echo {n} > C:\\RC.TXT", "goto done"]
    lines.append(":done")
    return "\r\n".join(lines) + "\r\n"


def run_exe(exe: bytes, keep_dir: Path | None = None, exe_name: str = "SFX.EXE",
            extra_files: dict[str, bytes] | None = None) -> DosRun:
    """Runs the program bytes `exe` as C:\\<exe_name> from C:\\X."""
    root = Path(tempfile.mkdtemp(prefix="ombre-dosbox-")) if keep_dir is None else keep_dir
    root.mkdir(parents=True, exist_ok=True)
    (root / exe_name).write_bytes(exe)
    extracted = root / "X"
    extracted.mkdir(exist_ok=True)
    for name, data in (extra_files or {}).items():
        (extracted / name).write_bytes(data)
    (root / "RUN.BAT").write_text(_batch(exe_name), newline="")
    conf = root / "run.conf"
    conf.write_text(_config(root, exe_name))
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
    if len(sys.argv) != 2:
        print("usage: dosbox_run.py PROGRAM.EXE", file=sys.stderr)
        return 2
    run = run_exe(Path(sys.argv[1]).read_bytes())
    sys.stdout.write(f"exit code {run.exit_code}\n")
    sys.stdout.buffer.write(run.stdout)
    sys.stdout.write(f"extracted into {run.extracted}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
