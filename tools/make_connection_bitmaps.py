#!/usr/bin/env python3
"""Draws the staff-connection palette's pictures (brace, bracket, bar line;
24 x 24) as 24-bit BMP into data/rtBitmaps. Run by hand after changing a
picture; the images are kept in the repository. The colour of the
bottom-left pixel is the transparent colour."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from make_arrange_bitmaps import INK, Image  # noqa: E402

SIZE = 24


def staves(img):
    # Two short staves of three lines, so the picture reads as a connection.
    for top in (3, 14):
        for k in range(3):
            img.line(9, top + 3 * k, 21, top + 3 * k, (128, 128, 128))


def brace():
    img = Image(SIZE, SIZE)
    staves(img)
    # Two mirrored curves meeting in a point at the middle.
    for y in range(2, 22):
        t = (y - 2) / 19.0
        x = 6 - 2.5 * math.sin(math.pi * t) + (1.5 if abs(y - 11.5) < 1 else 0)
        img.put(round(x), y, INK)
        img.put(round(x) + 1, y, INK)
    img.put(3, 11, INK)
    img.put(3, 12, INK)
    return img


def bracket():
    img = Image(SIZE, SIZE)
    staves(img)
    img.fill(4, 2, 7, 22, INK)
    img.line(4, 1, 9, 0, INK)
    img.line(4, 22, 9, 23, INK)
    return img


def barline():
    img = Image(SIZE, SIZE)
    staves(img)
    img.fill(9, 3, 10, 21, INK)
    img.fill(21, 3, 22, 21, INK)
    return img


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "rtBitmaps")
    for name, make in (("brace.bmp", brace), ("bracket.bmp", bracket), ("barline.bmp", barline)):
        make().save(os.path.join(out, name))


if __name__ == "__main__":
    main()
