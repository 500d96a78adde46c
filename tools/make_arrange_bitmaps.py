#!/usr/bin/env python3
"""Draws the arrange window's tool images (20 x 20) and the zoom buttons'
glyphs (16 x 16) as 24-bit BMP into data/rtBitmaps. Run by hand after
changing a picture; the images are kept in the repository. The colour of
the bottom-left pixel is the transparent colour."""
import os
import struct
import sys

KEY = (255, 0, 255)
INK = (0, 0, 0)
GREY = (128, 128, 128)
STEEL = (176, 180, 190)
RED = (200, 30, 30)
WOOD = (230, 190, 90)


class Image:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[KEY] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def fill(self, l, t, r, b, c):
        for y in range(t, b):
            for x in range(l, r):
                self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.put(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def circle(self, cx, cy, r, c, filled=False):
        for y in range(self.h):
            for x in range(self.w):
                d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
                if (filled and d <= r + 0.3) or abs(d - r) < 0.6:
                    self.put(x, y, c)

    def save(self, path):
        row = (self.w * 3 + 3) & ~3
        data = bytearray()
        for y in reversed(range(self.h)):
            line = bytearray()
            for (r, g, b) in self.px[y]:
                line += bytes((b, g, r))
            line += b"\0" * (row - len(line))
            data += line
        header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        with open(path, "wb") as f:
            f.write(header + info + data)


def arrow():
    img = Image(20, 20)
    # An arrow pointing up-left, outlined.
    for y in range(3, 15):
        for x in range(4, 4 + (y - 3) * 2 // 3 + 1):
            img.put(x, y, INK)
    img.line(8, 12, 12, 17, INK)
    img.line(9, 12, 13, 17, INK)
    img.line(7, 13, 11, 18, INK)
    return img


def pencil():
    img = Image(20, 20)
    for i in range(11):
        img.line(5 + i, 14 - i, 7 + i, 16 - i, WOOD)
    img.line(4, 13, 15, 2, INK)
    img.line(7, 16, 18, 5, INK)
    img.line(15, 2, 18, 5, INK)
    img.line(4, 13, 3, 17, INK)
    img.line(7, 16, 3, 17, INK)
    img.put(3, 16, INK)
    return img


def scissors():
    img = Image(20, 20)
    img.line(4, 2, 12, 13, STEEL)
    img.line(5, 2, 13, 13, INK)
    img.line(15, 2, 7, 13, STEEL)
    img.line(14, 2, 6, 13, INK)
    img.circle(5, 15, 2.5, RED)
    img.circle(14, 15, 2.5, RED)
    return img


def speaker():
    img = Image(20, 20)
    img.fill(3, 7, 7, 13, INK)
    for i in range(5):
        img.line(7 + i, 7 - i, 7 + i, 12 + i, INK)
    img.line(14, 7, 14, 12, GREY)
    img.line(16, 5, 16, 14, GREY)
    return img


def zoom(plus):
    img = Image(16, 16)
    img.circle(6, 6, 4.5, INK)
    img.line(9, 9, 14, 14, INK)
    img.line(10, 9, 14, 13, INK)
    img.line(4, 6, 8, 6, INK)
    if plus:
        img.line(6, 4, 6, 8, INK)
    return img


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "rtBitmaps")
    for name, img in (("ArrToolPointSelect.bmp", arrow()), ("ArrToolDrawInsert.bmp", pencil()),
                      ("ArrToolDivide.bmp", scissors()), ("ArrToolInspectSound.bmp", speaker()),
                      ("ArrZoomIn.bmp", zoom(True)), ("ArrZoomOut.bmp", zoom(False))):
        img.save(os.path.join(out, name))


if __name__ == "__main__":
    main()
