#!/usr/bin/env python3
"""Draws the notation window's tool bar images (22 x 20) as 24-bit BMP into
data/rtBitmaps: the seven tools (select, enter notes, symbols, staff
connections, positioning, rests, inspect sound), colour coding and the four
bars-per-system actions. Run by hand after changing a picture; the images
are kept in the repository. The colour of the bottom-left pixel is the
transparent colour."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_arrange_bitmaps import Image, INK, GREY, WOOD  # noqa: E402

W, H = 22, 20
LINES = (110, 110, 110)
BLUE = (40, 90, 200)
RED = (210, 40, 40)
GREEN = (30, 150, 60)


def blank():
    return Image(W, H)


def staff(img, ys, left=2, right=20):
    for y in ys:
        img.line(left, y, right - 1, y, LINES)


def note_head(img, x, y, c=INK):
    # A tilted filled oval 5 wide and 4 high, its centre at (x, y).
    img.fill(x - 1, y - 2, x + 2, y + 2, c)
    img.fill(x - 2, y - 1, x + 3, y + 1, c)
    img.put(x + 2, y - 2, c)
    img.put(x - 2, y + 1, c)


def arrow():
    img = blank()
    for y in range(3, 15):
        for x in range(5, 5 + (y - 3) * 2 // 3 + 1):
            img.put(x, y, INK)
    img.line(9, 12, 13, 17, INK)
    img.line(10, 12, 14, 17, INK)
    img.line(8, 13, 12, 18, INK)
    return img


def pencil():
    # A note with a pencil writing it.
    img = blank()
    note_head(img, 5, 15)
    img.line(7, 4, 7, 14, INK)
    for i in range(9):
        img.line(10 + i, 14 - i, 12 + i, 16 - i, WOOD)
    img.line(9, 13, 18, 4, INK)
    img.line(12, 16, 21, 7, INK)
    img.line(18, 4, 21, 7, INK)
    img.line(9, 13, 9, 17, INK)
    img.line(12, 16, 9, 17, INK)
    return img


def symbol():
    # A fermata: a sign placed on the page.
    img = blank()
    for x in range(W):
        for y in range(H):
            d = ((x - 11) ** 2 + (y - 15) ** 2) ** 0.5
            if y <= 15 and 7.2 <= d <= 9.2:
                img.put(x, y, INK)
    img.fill(10, 12, 13, 15, INK)
    return img


def staff_connection():
    # Two small staves joined by a bracket.
    img = blank()
    staff(img, [3, 5, 7], left=7)
    staff(img, [12, 14, 16], left=7)
    img.line(4, 2, 4, 17, BLUE)
    img.line(5, 2, 5, 17, BLUE)
    img.line(4, 1, 7, 1, BLUE)
    img.line(4, 18, 7, 18, BLUE)
    img.line(6, 3, 6, 16, INK)
    return img


def positioning():
    # Arrows in four directions: moving a staff or a system.
    img = blank()
    cx, cy = 11, 10
    img.line(cx, 2, cx, 18, INK)
    img.line(3, cy, 19, cy, INK)
    for d in range(1, 4):
        img.line(cx - d, 2 + d, cx + d, 2 + d, INK)
        img.line(cx - d, 18 - d, cx + d, 18 - d, INK)
        img.line(3 + d, cy - d, 3 + d, cy + d, INK)
        img.line(19 - d, cy - d, 19 - d, cy + d, INK)
    return img


def rest():
    # A quarter rest.
    img = blank()
    for dx in (0, 1, 2):
        img.line(8 + dx, 1, 12 + dx, 6, INK)
        img.line(12 + dx, 6, 9 + dx, 10, INK)
        img.line(9 + dx, 10, 13 + dx, 14, INK)
    img.line(13, 14, 9, 14, INK)
    img.line(12, 15, 9, 15, INK)
    img.line(8, 15, 8, 17, INK)
    img.line(9, 16, 9, 18, INK)
    img.put(10, 18, INK)
    img.put(11, 19, INK)
    return img


def speaker():
    img = blank()
    img.fill(4, 7, 8, 13, INK)
    for i in range(5):
        img.line(8 + i, 7 - i, 8 + i, 12 + i, INK)
    img.line(15, 7, 15, 12, GREY)
    img.line(17, 5, 17, 14, GREY)
    img.line(19, 3, 19, 16, GREY)
    return img


def colour_coding():
    # Three notes in three colours.
    img = blank()
    staff(img, [6, 9, 12, 15])
    for x, y, c in ((5, 13, RED), (11, 10, GREEN), (17, 7, BLUE)):
        note_head(img, x, y, c)
        img.line(x + 2, y - 1, x + 2, y - 8, c)
    return img


def bars(sign):
    # A system of two bars and a third added (+) or taken away (-).
    img = blank()
    staff(img, [7, 9, 11, 13], left=1, right=21)
    for x in (1, 8, 15):
        img.line(x, 7, x, 13, INK)
    if sign == "+":
        img.fill(14, 15, 21, 18, BLUE)
        img.fill(16, 13, 19, 20, BLUE)
    else:
        img.fill(14, 15, 21, 18, RED)
    img.line(21, 7, 21, 13, INK if sign == "+" else GREY)
    return img


def bars_for_range():
    # Bar lines between two brackets: a range of bars in one system.
    img = blank()
    staff(img, [7, 9, 11, 13], left=4, right=18)
    for x in (4, 10, 17):
        img.line(x, 7, x, 13, INK)
    for x, d in ((1, 1), (20, -1)):
        img.line(x, 4, x, 16, BLUE)
        img.line(x, 4, x + 2 * d, 4, BLUE)
        img.line(x, 16, x + 2 * d, 16, BLUE)
    return img


def bars_to_end():
    # Bar lines and an arrow to the end of the song.
    img = blank()
    staff(img, [7, 9, 11, 13], left=1, right=14)
    for x in (1, 7, 13):
        img.line(x, 7, x, 13, INK)
    img.line(1, 4, 1, 16, BLUE)
    img.line(1, 4, 3, 4, BLUE)
    img.line(1, 16, 3, 16, BLUE)
    img.line(14, 17, 20, 17, BLUE)
    for d in range(1, 4):
        img.line(20 - d, 17 - d, 20 - d, 17 + d, BLUE)
    img.line(20, 6, 20, 14, INK)
    img.line(21, 6, 21, 14, INK)
    return img


PICTURES = (
    ("NotToolSelect.bmp", arrow),
    ("NotToolNotes.bmp", pencil),
    ("NotToolSymbol.bmp", symbol),
    ("NotToolStaffConnection.bmp", staff_connection),
    ("NotToolPositioning.bmp", positioning),
    ("NotToolRest.bmp", rest),
    ("NotToolInspectSound.bmp", speaker),
    ("NotColourCoding.bmp", colour_coding),
    ("NotBarAdd.bmp", lambda: bars("+")),
    ("NotBarRemove.bmp", lambda: bars("-")),
    ("NotBarsForRange.bmp", bars_for_range),
    ("NotBarsToEnd.bmp", bars_to_end),
)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "rtBitmaps")
    for name, draw in PICTURES:
        img = draw()
        # The bottom-left pixel names the transparent colour.
        img.px[H - 1][0] = (255, 0, 255)
        img.save(os.path.join(out, name))


if __name__ == "__main__":
    main()
