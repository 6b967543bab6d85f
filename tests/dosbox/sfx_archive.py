"""Lays out a self-extracting .EXE byte by byte: stub, 25-byte header, file
records with their chunks, optional run-after command, trailer.

It lets the DOS tests build archives with payloads of their own choosing
(the shared decode vectors, damaged or oversized chunks) without the host
packer, and build the malformed archives no packer writes.
"""

import struct
import zlib
from dataclasses import dataclass, field

STORED, APLIB, LZSA2, LZMA = 0, 1, 2, 3
FLAG_RUN_AFTER = 0x0001
FLAG_REPRODUCIBLE = 0x0004


@dataclass
class Chunk:
    payload: bytes
    usize: int


@dataclass
class Entry:
    name: bytes  # without the NUL
    chunks: list[Chunk]
    content: bytes = b""  # what the chunks decode to, for the checks
    attrs: int = 0x20
    ts: int = 0
    name_len: int | None = None  # overrides len(name) + 1 in malformed archives


@dataclass
class Archive:
    algorithm: int
    entries: list[Entry] = field(default_factory=list)
    run_after: bytes | None = None  # without the NUL
    tier: int = 0
    version: int = 1
    magic: bytes = b"OFAR"


def stored_chunks(data: bytes, chunk_size: int = 16384) -> list[Chunk]:
    if not data:
        return [Chunk(b"", 0)]
    return [Chunk(data[i:i + chunk_size], len(data[i:i + chunk_size]))
            for i in range(0, len(data), chunk_size)]


def record(e: Entry) -> bytes:
    name = e.name + b"\0"
    name_len = len(name) if e.name_len is None else e.name_len
    usz = sum(c.usize for c in e.chunks)
    out = bytearray([name_len]) + name + struct.pack("<BIIH", e.attrs, e.ts, usz, len(e.chunks))
    for c in e.chunks:
        out += struct.pack("<HH", len(c.payload), c.usize) + c.payload
    out += struct.pack("<I", zlib.crc32(e.content))
    return bytes(out)


def archive_bytes(a: Archive) -> bytes:
    records = b"".join(record(e) for e in a.entries)
    flags = FLAG_REPRODUCIBLE | (FLAG_RUN_AFTER if a.run_after is not None else 0)
    run_after_offset = 25 + len(records) if a.run_after is not None else 0
    total_u = sum(c.usize for e in a.entries for c in e.chunks)
    total_c = sum(len(c.payload) for e in a.entries for c in e.chunks)
    head = a.magic + struct.pack("<BBBHHIIH", a.version, a.algorithm, a.tier, flags,
                                 len(a.entries), min(total_u, 0xFFFFFFFF),
                                 min(total_c, 0xFFFFFFFF), run_after_offset)
    head += struct.pack("<I", zlib.crc32(head))
    tail = a.run_after + b"\0" if a.run_after is not None else b""
    return head + records + tail


def sfx_bytes(stub: bytes, a: Archive, trailer_magic: bytes = b"OFTR",
              archive_offset: int | None = None) -> bytes:
    offset = len(stub) if archive_offset is None else archive_offset
    return stub + archive_bytes(a) + trailer_magic + struct.pack("<I", offset)
