#!/usr/bin/env python3
"""Draws the mixer strips' element images (24-bit BMP) into
data/rtBitmaps/ChanCtrlsBmps. Run by hand after changing a layout; the
images are kept in the repository. The element rectangles are those of
src/windows/MixerControls.cpp."""
import os
import struct
import sys

SHORT = [(4, 1, 64, 17), (4, 19, 64, 29), None, None, None, None, (70, 3, 116, 34), (120, 4, 153, 20),
         (125, 27, 153, 44), (3, 34, 15, 44), (19, 35, 33, 44), (36, 34, 48, 44), (52, 34, 64, 44),
         (88, 36, 102, 45), (103, 36, 117, 45), (71, 35, 85, 44)]
TALL = [(2, 210, 58, 223), (3, 193, 57, 203), (35, 63, 43, 69), (35, 178, 43, 185), None, None, (7, 4, 53, 36),
        (23, 41, 56, 58), (37, 81, 41, 166), (5, 166, 16, 176), (4, 150, 18, 159), (5, 120, 16, 130),
        (5, 136, 16, 146), (4, 41, 18, 51), (4, 52, 18, 62), (4, 180, 18, 189)]
BUS = [(5, 66, 61, 78), (50, 30, 63, 39), (2, 5, 62, 9), (2, 9, 62, 13), (3, 20, 7, 24), (2, 29, 48, 61),
       (12, 20, 60, 23), (50, 41, 64, 50), (50, 52, 64, 61)]
IO = [(16, 16, 49, 26), (68, 5, 180, 15), (68, 27, 180, 37), (2, 8, 62, 11), (2, 30, 62, 33)]

PANEL = (52, 54, 60)
EDGE_LIGHT = (96, 100, 110)
EDGE_DARK = (26, 27, 30)
WELL = (14, 14, 16)


class Image:
    def __init__(self, w, h, fill=(0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def fill(self, l, t, r, b, c):
        for y in range(t, b):
            for x in range(l, r):
                self.put(x, y, c)

    def frame(self, l, t, r, b, light, dark):
        for x in range(l, r):
            self.put(x, t, light)
            self.put(x, b - 1, dark)
        for y in range(t, b):
            self.put(l, y, light)
            self.put(r - 1, y, dark)

    def save(self, path):
        row = (self.w * 3 + 3) & ~3
        data = bytearray()
        for y in range(self.h - 1, -1, -1):
            line = bytearray()
            for (r, g, b) in self.px[y]:
                line += bytes((b, g, r))
            line += b"\0" * (row - len(line))
            data += line
        head = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        with open(path, "wb") as f:
            f.write(head + info + data)


def background(w, h):
    img = Image(w, h, PANEL)
    img.frame(0, 0, w, h, EDGE_LIGHT, EDGE_DARK)
    return img


def well(img, rect):
    l, t, r, b = rect
    img.fill(l, t, r, b, WELL)
    img.frame(l - 1, t - 1, r + 1, b + 1, EDGE_DARK, EDGE_LIGHT)


def caption_box(img, rect):
    # Captions are drawn in the strip's own (dark) text colour.
    l, t, r, b = rect
    img.fill(l, t, r, b, (196, 200, 206))
    img.frame(l - 1, t - 1, r + 1, b + 1, EDGE_DARK, EDGE_LIGHT)


def button(img, rect):
    l, t, r, b = rect
    img.fill(l, t, r, b, (70, 72, 80))
    img.frame(l, t, r, b, EDGE_LIGHT, EDGE_DARK)


def knob(img, rect):
    l, t, r, b = rect
    cx, cy = l + 17, t + 13
    for y in range(t, b + 12):
        for x in range(l, r):
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            if d <= 9:
                img.put(x, y, (110, 112, 120) if d > 7.5 else (84, 86, 94))


def meter(img, rect):
    l, t, r, b = rect
    img.fill(l, t, r, b, (0, 0, 0))
    for k in range((r - l - 1) // 5):
        img.fill(l + 1 + 5 * k, t + 1, l + 5 + 5 * k, t + 3, (0, 52, 0))


def channel(layout, w, h, name):
    img = background(w, h)
    for i, rect in enumerate(layout):
        if rect is None:
            continue
        if i == 0:
            caption_box(img, rect)
        elif i in (1, 6, 9, 11, 12):
            well(img, rect)
        elif i in (2, 3):
            l, t, r, b = rect
            button(img, rect)
            mid = (l + r) // 2
            for k in range(3):
                y = (t + 1 + k) if i == 3 else (b - 2 - k)
                img.fill(mid - k, y, mid + k + 1, y + 1, (200, 200, 200))
        elif i == 7:
            knob(img, rect)
        elif i == 8:
            l, t, r, b = rect
            if layout is TALL:
                img.fill(l + 1, t, r - 1, b, WELL)
                for y in range(t, b + 1, 17):
                    img.fill(l - 6, y, l - 2, y + 1, EDGE_LIGHT)
            else:
                well(img, rect)
        else:
            button(img, rect)
    img.save(os.path.join(OUT, name))


def bus():
    img = background(70, 80)
    for i, rect in enumerate(BUS):
        if i in (2, 3):
            meter(img, rect)
        elif i == 0:
            caption_box(img, rect)
        elif i in (1, 5):
            well(img, rect)
        elif i == 4:
            button(img, rect)
        elif i == 6:
            l, t, r, b = rect
            img.fill(l, t + 1, r, b - 1, WELL)
        else:
            button(img, rect)
    img.save(os.path.join(OUT, "BusBuffer.bmp"))
    # The level knob, drawn whole.
    k = Image(9, 11, (150, 152, 160))
    k.frame(0, 0, 9, 11, (220, 220, 225), (60, 60, 66))
    k.fill(4, 2, 5, 9, (240, 240, 240))
    k.save(os.path.join(OUT, "BusBufferElems.bmp"))


def io():
    img = background(184, 40)
    for i, rect in enumerate(IO):
        if i >= 3:
            meter(img, rect)
        elif i == 0:
            caption_box(img, rect)
        else:
            well(img, rect)
    img.save(os.path.join(OUT, "IOElem.bmp"))


def indicator(img, x, y, w, h, colour):
    img.fill(x, y, x + w, y + h, colour)
    img.frame(x, y, x + w, y + h, tuple(min(255, c + 60) for c in colour), tuple(c // 2 for c in colour))


def common():
    img = Image(16, 94, (255, 0, 255))
    # Pan dot.
    for y in range(5):
        for x in range(5):
            if (x - 2) ** 2 + (y - 2) ** 2 <= 5:
                img.put(x, y, (255, 220, 60))
    indicator(img, 0, 50, 14, 10, (40, 120, 230))   # device mark
    indicator(img, 0, 61, 15, 10, (220, 40, 30))    # mute on
    indicator(img, 0, 72, 15, 10, (230, 200, 30))   # solo on
    indicator(img, 0, 83, 15, 10, (40, 200, 60))    # monitor on
    img.save(os.path.join(OUT, "CommonElems.bmp"))


def lit_colour(k, count):
    if k >= count - 1:
        return (255, 40, 30)
    if k >= count - 3:
        return (250, 220, 40)
    return (40, 240, 60)


def horiz():
    img = Image(26, 97, (0, 0, 0))
    for y in range(80):
        k = (79 - y) // 5
        if (79 - y) % 5 != 4:
            img.fill(0, y, 3, y + 1, lit_colour(k, 16))
            img.fill(6, y, 9, y + 1, (0, 52, 0))
    # Fader knob.
    img.fill(0, 81, 26, 97, (170, 172, 180))
    img.frame(0, 81, 26, 97, (230, 230, 235), (70, 70, 76))
    img.fill(2, 88, 24, 90, (20, 20, 20))
    img.save(os.path.join(OUT, "HorizElems.bmp"))


def vertic():
    img = Image(64, 5, (0, 0, 0))
    for x in range(64):
        k = (x - 3) // 5
        if x >= 3 and (x - 3) % 5 != 4:
            img.fill(x, 0, x + 1, 2, lit_colour(k, 12))
            img.fill(x, 3, x + 1, 5, (0, 52, 0))
    img.save(os.path.join(OUT, "VerticElems.bmp"))


def name_label():
    # 16-pixel rounded caps and a 16-column middle whose columns differ, so
    # that stretching would show.
    w, h = 48, 16
    img = Image(w, h, (0, 0, 0))
    for x in range(w):
        for y in range(h):
            shade = 200 - abs(y - 7) * 6
            if 16 <= x < w - 16:
                shade -= (x - 16) % 4 * 8
            img.put(x, y, (shade, shade, min(255, shade + 20)))
    for (cx, xs) in ((7.5, range(0, 16)), (w - 8.5, range(w - 16, w))):
        for x in xs:
            for y in range(h):
                inside = (x - cx) ** 2 * 0.25 + (y - 7.5) ** 2 <= 64 or (x > 7 and x < w - 8)
                if not inside:
                    img.put(x, y, (52, 54, 60))
    img.frame(0, 0, w, h, (235, 235, 240), (110, 110, 120))
    img.save(os.path.join(OUT, "MixNameLabel.bmp"))


if __name__ == "__main__":
    OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "rtBitmaps",
                                                             "ChanCtrlsBmps")
    os.makedirs(OUT, exist_ok=True)
    channel(SHORT, 156, 48, "VerticChan.bmp")
    channel(TALL, 60, 226, "HorizChan.bmp")
    bus()
    io()
    common()
    horiz()
    vertic()
    name_label()
