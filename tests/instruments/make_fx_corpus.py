#!/usr/bin/env python3
"""Writes the bank and preset seed files of tests/instruments/data/fx.

"ok_" files are accepted by the test plug-in they name (effect "QtP1" with 2
parameters and 4 programs, synth "QtP2" with chunks); "bad_" files are
refused by both. .fxp files are read as presets, .fxb files as banks."""
import os
import struct
import sys

EFFECT, SYNTH = b"QtP1", b"QtP2"


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def name(text):
    return text.encode()[:26].ljust(28, b"\0")


def fxck(uid, values, label=b"Warm", size=None, count=None):
    body = b"FxCk" + u32(1) + uid + u32(7) + u32(len(values) if count is None else count) + name(label.decode())
    body += b"".join(struct.pack(">f", v) for v in values)
    return b"CcnK" + u32(len(body) if size is None else size) + body


def fpch(uid, chunk, size=None, csize=None):
    body = b"FPCh" + u32(1) + uid + u32(7) + u32(2) + name("Chunky")
    body += u32(len(chunk) if csize is None else csize) + chunk
    return b"CcnK" + u32(len(body) if size is None else size) + body


def fxbk(uid, programs, count=None):
    body = b"FxBk" + u32(1) + uid + u32(7) + u32(len(programs) if count is None else count) + bytes(128)
    body += b"".join(programs)
    return b"CcnK" + u32(len(body)) + body


def fbch(uid, chunk, csize=None):
    body = b"FBCh" + u32(1) + uid + u32(7) + u32(4) + bytes(128)
    body += u32(len(chunk) if csize is None else csize) + chunk
    return b"CcnK" + u32(len(body)) + body


def main(folder):
    good = fxck(EFFECT, [0.25, 0.75])
    files = {
        "ok_effect_preset.fxp": good,
        "ok_effect_bank.fxb": fxbk(EFFECT, [fxck(EFFECT, [i / 4, 1 - i / 4], b"P%d" % i) for i in range(4)]),
        "ok_effect_bank_more_programs.fxb": fxbk(EFFECT, [fxck(EFFECT, [0.5, 0.5]) for _ in range(6)]),
        "ok_effect_preset_more_params.fxp": fxck(EFFECT, [0.1, 0.2, 0.3, 0.4, 0.5]),
        "ok_synth_preset.fxp": fpch(SYNTH, b"hello"),
        "ok_synth_bank.fxb": fbch(SYNTH, b"whole bank"),
        "bad_empty.fxp": b"",
        "bad_truncated_header.fxp": good[:40],
        "bad_truncated_values.fxp": good[:-2],
        "bad_wrong_magic.fxp": b"CcnX" + good[4:],
        "bad_unknown_form.fxp": good[:8] + b"Fxzz" + good[12:],
        "bad_byte_size_past_end.fxp": good[:4] + u32(len(good)) + good[8:],
        "bad_forged_param_count.fxp": fxck(EFFECT, [0.5, 0.5], count=0x40000000),
        "bad_negative_param_count.fxp": fxck(EFFECT, [0.5, 0.5], count=-1),
        "bad_chunk_past_end.fxp": fpch(SYNTH, b"hello", csize=6),
        "bad_chunk_size_negative.fxp": fpch(SYNTH, b"hello", csize=-5),
        "bad_foreign_preset.fxp": fxck(b"ZZZZ", [0.5, 0.5]),
        "bad_foreign_chunk_preset.fxp": fpch(b"ZZZZ", b"hi"),
        "bad_bank_as_preset.fxp": fxbk(EFFECT, [good]),
        "bad_preset_as_bank.fxb": good,
        "bad_forged_program_count.fxb": fxbk(EFFECT, [good], count=1000000),
        "bad_program_wrong_magic.fxb": fxbk(EFFECT, [b"CcnX" + good[4:]]),
        "bad_program_past_bank.fxb": fxbk(EFFECT, [good])[:-4],
        "bad_bank_chunk_past_end.fxb": fbch(SYNTH, b"whole bank", csize=4096),
        "bad_foreign_bank.fxb": fxbk(b"ZZZZ", [fxck(b"ZZZZ", [0.5, 0.5])]),
        "bad_foreign_chunk_bank.fxb": fbch(b"ZZZZ", b"x"),
        "bad_truncated_bank.fxb": fxbk(EFFECT, [good])[:100],
    }
    os.makedirs(folder, exist_ok=True)
    for file, data in files.items():
        with open(os.path.join(folder, file), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "data", "fx"))
