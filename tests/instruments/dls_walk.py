#!/usr/bin/python3
"""Checks DLS files from outside the program, with the standard library only.

For every file given: the chunk sizes and pad bytes of the whole RIFF tree,
"colh" against the instruments of "lins", the "ptbl" cue count against the
waves of "wvpl" and each cue against a LIST "wave" there, every "wlnk" table
index against the cue count, and every "INAM" ending in a zero byte.
Prints one line per problem; the exit status is 1 when there was any.
"""
import struct
import sys


class Problem(Exception):
    pass


def chunks(data, start, end, where):
    """The (id, form type or None, data start, data end) of each chunk."""
    pos = start
    while pos < end:
        if end - pos < 8:
            raise Problem(f"{where}: {end - pos} stray bytes at {pos}")
        cid = data[pos:pos + 4].decode("latin-1")
        size, = struct.unpack_from("<I", data, pos + 4)
        body = pos + 8
        if body + size > end:
            raise Problem(f"{where}: chunk {cid!r} at {pos} runs past its parent ({body + size} > {end})")
        form = None
        if cid in ("RIFF", "LIST"):
            if size < 4:
                raise Problem(f"{where}: list at {pos} without form type")
            form = data[body:body + 4].decode("latin-1")
        padded = body + size + (size & 1)
        if padded > end:
            raise Problem(f"{where}: chunk {cid!r} at {pos} lacks its pad byte")
        if size & 1 and data[body + size] != 0:
            raise Problem(f"{where}: chunk {cid!r} at {pos} has a pad byte that is not zero")
        yield cid, form, body, body + size, pos
        pos = padded


def walk(data):
    problems = []
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"DLS ":
        raise Problem("not a RIFF form 'DLS '")
    size, = struct.unpack_from("<I", data, 4)
    if 8 + size + (size & 1) != len(data):
        problems.append(f"RIFF size {size} does not match the file length {len(data)}")
    top = list(chunks(data, 12, min(len(data), 8 + size), "RIFF"))
    colh = instruments = cue_count = None
    cues = []
    waves = []
    table_indexes = []

    def descend(start, end, where):
        for cid, form, body, stop, pos in chunks(data, start, end, where):
            if form is not None:
                yield from descend(body + 4, stop, f"{where}/{form.strip()}")
            yield cid, form, body, stop, pos, where

    for cid, form, body, stop, pos in top:
        if cid == "colh":
            colh, = struct.unpack_from("<I", data, body)
        elif cid == "ptbl":
            header, cue_count = struct.unpack_from("<II", data, body)
            if header + 4 * cue_count > stop - body:
                problems.append("ptbl: cue array runs past the chunk")
            cues = [struct.unpack_from("<I", data, body + header + 4 * i)[0] for i in range(cue_count)]
        elif form == "lins":
            instruments = sum(1 for c in chunks(data, body + 4, stop, "lins") if c[1] == "ins ")
        elif form == "wvpl":
            pool = body + 4
            waves = [p - pool for c, f, b, s, p in chunks(data, pool, stop, "wvpl") if f == "wave"]
            for i, cue in enumerate(cues):
                at = pool + cue
                if data[at:at + 4] != b"LIST" or data[at + 8:at + 12] != b"wave":
                    problems.append(f"cue {i} ({cue}) does not point at a LIST 'wave'")
        if form is not None:
            for sub, subform, b, s, p, where in descend(body + 4, stop, form.strip()):
                if sub == "wlnk":
                    table_indexes.append(struct.unpack_from("<I", data, b + 8)[0])
                elif sub == "INAM" and (s == b or data[s - 1] != 0):
                    problems.append(f"{where}: INAM at {p} is not zero-terminated")
        elif cid == "INAM":
            problems.append("INAM outside an INFO list")

    if colh is None or instruments is None:
        problems.append("colh or lins missing")
    elif colh != instruments:
        problems.append(f"colh {colh} but {instruments} instruments")
    if cue_count is None:
        problems.append("ptbl missing")
    elif cue_count != len(waves):
        problems.append(f"ptbl has {cue_count} cues but wvpl {len(waves)} waves")
    for index in table_indexes:
        if cue_count is not None and index >= cue_count:
            problems.append(f"wlnk table index {index} not below the cue count {cue_count}")
    return problems


def main(paths):
    failed = False
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        try:
            problems = walk(data)
        except (Problem, struct.error) as e:
            problems = [str(e)]
        for p in problems:
            print(f"{path}: {p}")
        if problems:
            failed = True
        else:
            print(f"{path}: ok")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
