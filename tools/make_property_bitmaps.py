#!/usr/bin/env python3
"""Draws the properties window's pictures as 24-bit BMP into data/rtBitmaps:
the staff type choices (24 x 32: a clef on its staff, the percussion staves,
the tablature staff) and the key list's state pictures (12 x 12: the key of
the selection, mixed keys). Run by hand after changing a picture; the images
are kept in the repository."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_arrange_bitmaps import Image, INK, GREY  # noqa: E402

PAPER = (255, 255, 255)
LINES = (96, 96, 96)


def blank(w, h):
    img = Image(w, h)
    img.fill(0, 0, w, h, PAPER)
    return img


def staff(img, ys, left=1, right=23):
    for y in ys:
        img.line(left, y, right - 1, y, LINES)


FIVE = [10, 13, 16, 19, 22]


def treble():
    img = blank(24, 32)
    staff(img, FIVE)
    img.line(10, 4, 10, 27, INK)
    img.circle(9, 18, 4, INK)
    img.line(10, 4, 13, 7, INK)
    img.line(13, 7, 10, 11, INK)
    img.put(8, 27, INK)
    img.put(7, 26, INK)
    return img


def bass():
    img = blank(24, 32)
    staff(img, FIVE)
    for x, y in ((6, 12), (7, 11), (9, 10), (11, 11), (12, 12), (13, 14), (13, 16), (12, 18), (11, 20),
                 (9, 22), (7, 23)):
        img.put(x, y, INK)
    img.line(7, 11, 11, 11, INK)
    img.line(13, 13, 13, 17, INK)
    img.fill(5, 12, 8, 15, INK)
    img.fill(16, 11, 18, 13, INK)
    img.fill(16, 15, 18, 17, INK)
    return img


def c_clef(centre):
    img = blank(24, 32)
    staff(img, FIVE)
    top, bottom = centre - 6, centre + 6
    img.fill(5, top, 8, bottom + 1, INK)
    img.line(9, top, 9, bottom, INK)
    img.line(10, centre, 12, centre - 2, INK)
    img.line(10, centre, 12, centre + 2, INK)
    img.circle(14, centre - 3, 3, INK)
    img.circle(14, centre + 3, 3, INK)
    return img


def double():
    img = blank(24, 32)
    staff(img, [3, 6, 9, 12, 15], left=4)
    staff(img, [18, 21, 24, 27, 30], left=4)
    img.line(2, 3, 2, 30, INK)
    img.line(3, 3, 3, 30, INK)
    img.line(4, 3, 4, 30, INK)
    return img


def percussion(lines):
    img = blank(24, 32)
    staff(img, lines)
    img.fill(8, 13, 10, 20, INK)
    img.fill(13, 13, 15, 20, INK)
    return img


def tablature():
    img = blank(24, 32)
    staff(img, [8, 11, 14, 17, 20, 23])
    glyphs = {
        "T": ["###", ".#.", ".#.", ".#."],
        "A": [".#.", "#.#", "###", "#.#"],
        "B": ["##.", "###", "#.#", "##."],
    }
    for row, letter in enumerate("TAB"):
        for dy, bits in enumerate(glyphs[letter]):
            for dx, bit in enumerate(bits):
                if bit == "#":
                    img.put(6 + dx, 8 + row * 5 + dy, INK)
    return img


def key_state(mixed):
    img = blank(12, 12)
    if mixed:
        img.circle(5, 5, 4, INK)
        for y in range(12):
            for x in range(6):
                if ((x - 5) ** 2 + (y - 5) ** 2) ** 0.5 <= 4:
                    img.put(x, y, GREY)
    else:
        img.circle(5, 5, 4, INK, filled=True)
    return img


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "rtBitmaps")
    pictures = (
        ("StaffTreble.bmp", treble()), ("StaffBass.bmp", bass()), ("StaffAlto.bmp", c_clef(16)),
        ("StaffTenor.bmp", c_clef(13)), ("StaffDouble.bmp", double()),
        ("StaffPerc5.bmp", percussion(FIVE)), ("StaffPerc3.bmp", percussion([13, 16, 19])),
        ("StaffPerc1.bmp", percussion([16])), ("StaffTab.bmp", tablature()),
        ("KeyStateSelected.bmp", key_state(False)), ("KeyStateMixed.bmp", key_state(True)),
    )
    for name, img in pictures:
        img.save(os.path.join(out, name))


if __name__ == "__main__":
    main()
