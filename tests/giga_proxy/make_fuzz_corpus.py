#!/usr/bin/env python3
"""Writes the seed corpus of giga_stream_fuzz from the golden data files.

Each seed is: one byte with the number of cuts (2), two little-endian 16-bit
cut offsets, then the bytes: a golden event stream, a golden request body or
a golden whole answer. Findings of the fuzzer go beside them as
"finding-<name>"; this script leaves those alone.

Usage: tests/giga_proxy/make_fuzz_corpus.py   (from the clone's root)
"""
import json
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "giga_proxy" / "data"
CORPUS = ROOT / "fuzz" / "corpus" / "giga_stream"


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def delta_chunk(shorthand):
    delta = {}
    if "content" in shorthand:
        delta["content"] = shorthand["content"]
    choice = {"index": 0, "delta": delta}
    if "finish" in shorthand:
        choice["finish_reason"] = shorthand["finish"]
    return {"choices": [choice]}


def stream_piece(piece):
    if isinstance(piece, str):
        return piece.encode()
    if "hex" in piece:
        return bytes.fromhex(piece["hex"])
    data = piece["data"] if "data" in piece else delta_chunk(piece)
    return ("data: " + compact(data) + "\n").encode()


def seed(body):
    cuts = (min(7, len(body)), len(body) // 2)
    return bytes([2]) + struct.pack("<HH", *cuts) + body


def main():
    CORPUS.mkdir(parents=True, exist_ok=True)
    for old in CORPUS.glob("golden-*"):
        old.unlink()
    written = 0
    sources = [
        ("stream_lines.json", lambda row: b"".join(stream_piece(p) for p in row["stream"])),
        ("request_translation.json", lambda row: compact(row["body"]).encode()),
        ("whole_answers.json", lambda row: compact(row["answer"]).encode()),
    ]
    for file, to_bytes in sources:
        for index, row in enumerate(json.loads((DATA / file).read_text())):
            name = f"golden-{file.split('.')[0]}-{index:02d}"
            (CORPUS / name).write_bytes(seed(to_bytes(row)))
            written += 1
    print(f"{written} seeds in {CORPUS}")


if __name__ == "__main__":
    main()
