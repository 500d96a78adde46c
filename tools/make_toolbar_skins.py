#!/usr/bin/env python3
"""Draws the skinned toolbar buttons' backgrounds (hot, pressed, checked,
checked and hot; 23, 27 and 30 pixels square) and the jump list's button
glyphs (16 x 16) as PNG with transparency, and the drum display's note-head
strip (four glyphs side by side, silver as the transparent colour) as
24-bit BMP, into data/rtBitmaps. Run by hand after changing a picture; the
images are kept in the repository."""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from make_arrange_bitmaps import Image  # noqa: E402

CLEAR = (0, 0, 0, 0)
INK = (0, 0, 0, 255)


class RgbaImage:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[CLEAR] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.put(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def fill(self, l, t, r, b, c):
        for y in range(t, b):
            for x in range(l, r):
                self.put(x, y, c)

    def save(self, path):
        raw = bytearray()
        for row in self.px:
            raw.append(0)
            for (r, g, b, a) in row:
                raw += bytes((r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        ihdr = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                    + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


# Frame colour, top and bottom fill of each state.
STATES = {
    "Hot": ((90, 120, 170), (244, 248, 255), (206, 220, 244)),
    "Pressed": ((60, 80, 130), (170, 188, 222), (214, 224, 242)),
    "Checked": ((120, 110, 80), (246, 232, 190), (232, 206, 140)),
    "CheckedHot": ((150, 100, 40), (255, 228, 170), (244, 184, 96)),
}


def skin(size, frame, top, bottom):
    img = RgbaImage(size, size)
    last = size - 1
    for y in range(size):
        fill = mix(top, bottom, y / last)
        for x in range(size):
            # Corners rounded by one pixel; the frame one pixel wide.
            corner = (x in (0, last)) and (y in (0, last))
            if corner:
                continue
            edge = x in (0, last) or y in (0, last)
            img.put(x, y, (frame if edge else fill) + (255,))
    # A soft inner highlight along the top and left edges.
    for x in range(1, last):
        img.put(x, 1, mix(top, (255, 255, 255), 0.6) + (255,))
    return img


def glyph_auto():
    img = RgbaImage(16, 16)
    # Two bars with a repeat sign and an arrow back: generate from repeats.
    img.fill(2, 3, 3, 13, INK)
    img.fill(13, 3, 14, 13, INK)
    img.fill(11, 3, 12, 13, INK)
    img.fill(8, 6, 10, 8, INK)
    img.fill(8, 9, 10, 11, INK)
    img.line(4, 1, 12, 1, INK)
    img.line(4, 1, 6, 0, INK)
    img.line(4, 1, 6, 2, INK)
    return img


def glyph_delete():
    img = RgbaImage(16, 16)
    red = (200, 30, 30, 255)
    for i in range(10):
        img.put(3 + i, 3 + i, red)
        img.put(4 + i, 3 + i, red)
        img.put(12 - i, 3 + i, red)
        img.put(13 - i, 3 + i, red)
    return img


def glyph_insert():
    img = RgbaImage(16, 16)
    green = (30, 140, 40, 255)
    img.fill(7, 2, 9, 14, green)
    img.fill(2, 7, 14, 9, green)
    return img


def glyph_first():
    img = RgbaImage(16, 16)
    # The letter F over a small flag pole.
    img.fill(4, 2, 6, 14, INK)
    img.fill(6, 2, 12, 4, INK)
    img.fill(6, 7, 10, 9, INK)
    return img


SILVER = (192, 192, 192)
GW, GH = 14, 12


def note_heads():
    img = Image(4 * GW, GH)
    img.px = [[SILVER] * img.w for _ in range(img.h)]
    ink = (0, 0, 0)
    cx, cy = GW / 2 - 0.5, GH / 2 - 0.5
    for k in range(4):
        x0 = k * GW
        for y in range(GH):
            for x in range(GW):
                # An oval head tilted a little, 5 x 3.6 pixels in radius.
                dx, dy = x - cx, y - cy
                u, v = dx * 0.94 + dy * 0.34, -dx * 0.34 + dy * 0.94
                d = (u / 5.0) ** 2 + (v / 3.6) ** 2
                if k == 0 and d <= 1.0:
                    img.put(x0 + x, y, ink)
                if k == 3 and 0.5 <= d <= 1.05:
                    img.put(x0 + x, y, ink)
                if k == 2 and abs(dx) / 5.5 + abs(dy) / 5.0 <= 1.0:
                    img.put(x0 + x, y, ink)
        if k == 1:
            for i in range(9):
                for t in (0, 1):
                    img.put(x0 + 2 + i + t, 1 + i, ink)
                    img.put(x0 + 10 - i + t, 1 + i, ink)
    return img


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "rtBitmaps")
    for size in (23, 27, 30):
        for state, (frame, top, bottom) in STATES.items():
            skin(size, frame, top, bottom).save(os.path.join(out, "tbButton%s%d.png" % (state, size)))
    for name, make in (("JumpAutoCreate.png", glyph_auto), ("JumpDelete.png", glyph_delete),
                       ("JumpInsert.png", glyph_insert), ("JumpSetFirst.png", glyph_first)):
        make().save(os.path.join(out, name))
    note_heads().save(os.path.join(out, "DrumDispNoteAlt.bmp"))


if __name__ == "__main__":
    main()
