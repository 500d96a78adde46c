#!/usr/bin/python3
"""Builds the music font "Quorvelle B" and its symbol table "mustoson.dta".

The glyphs come from LilyPond's Emmentaler (SIL Open Font License 1.1, from
Debian's lilypond-fonts), scaled, moved onto the reference points the score
layout expects and, where Emmentaler has no such sign, composed from its
glyphs and a few plain shapes. Every symbol is described by one line of
tools/music_symbols.txt.

Font geometry: unitsPerEm 1400 = ascent + descent, no line gap, so the
70-pixel cell the page writer asks for is the em: one layout unit is 20
font units and a staff space (6 units) is 120. Emmentaler's staff space is
250, hence the factor 0.48.

Usage: build_music_font.py SOURCE.otf TABLE.txt COPYRIGHT OUT_DIR
  writes OUT_DIR/fonts/QuorvelleB.ttf, OUT_DIR/fonts/OFL.txt and
  OUT_DIR/mustoson.dta.
"""
import math
import os
import re
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.recordingPen import RecordingPen
from fontTools.pens.reverseContourPen import ReverseContourPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

UNIT = 20.0          # font units per layout unit
SOURCE_SCALE = 0.48  # source staff space 250 -> 120
UPM = 1400
ASCENT = 700
DESCENT = 700
FAMILY = "Quorvelle B"
CODE_BASE = 0xF000
SYMBOLS = 255


class TableError(Exception):
    pass


def parse_numbers(text, count=None):
    values = [float(v) for v in text.split(",")]
    if count is not None and len(values) != count:
        raise TableError("expected %d numbers in %r" % (count, text))
    return values


def primitive_contours(kind, args):
    """Plain shapes in layout units (y down) -> contours in font units."""
    if kind == "rect":
        l, t, r, b = parse_numbers(args, 4)
        pts = [(l, t), (r, t), (r, b), (l, b)]
        return [[(x * UNIT, -y * UNIT) for x, y in pts]]
    if kind == "poly":
        v = parse_numbers(args)
        if len(v) < 6 or len(v) % 2:
            raise TableError("poly needs three or more points")
        return [[(v[i] * UNIT, -v[i + 1] * UNIT) for i in range(0, len(v), 2)]]
    if kind == "ring":  # ring(cx,cy,outer,inner)
        cx, cy, ro, ri = parse_numbers(args, 4)
        out = []
        for r, sign in ((ro, 1), (ri, -1)):
            pts = []
            for k in range(32):
                a = sign * 2 * math.pi * k / 32
                pts.append(((cx + r * math.cos(a)) * UNIT, -(cy + r * math.sin(a)) * UNIT))
            out.append(pts)
        return out
    raise TableError("unknown shape " + kind)


def signed_area(pts):
    return sum(pts[i][0] * pts[(i + 1) % len(pts)][1] - pts[(i + 1) % len(pts)][0] * pts[i][1]
               for i in range(len(pts))) / 2.0


class Symbol:
    def __init__(self, number, role):
        self.number = number
        self.role = role
        self.rec = RecordingPen()  # source orientation (counter-clockwise outers)
        self.empty = True


def draw_part(glyphs, sym, token):
    """token: NAME[key=value ...] already split; returns nothing."""
    name, opts = token
    s = float(opts.get("s", 1.0))
    sx = s * float(opts.get("sx", 1.0))
    sy = s * float(opts.get("sy", 1.0))
    dx = float(opts.get("dx", 0.0)) * UNIT
    dy = -float(opts.get("dy", 0.0)) * UNIT
    m = re.fullmatch(r"(rect|poly|ring)\((.*)\)", name)
    if m:
        # Shapes scale about their own origin too, so a table row can size them.
        contours = [[(x * sx + dx, y * sy + dy) for x, y in c]
                    for c in primitive_contours(m.group(1), m.group(2))]
        for pts in contours:
            # Outer contours counter-clockwise like the source's outlines
            # (a ring's second contour is its hole, clockwise).
            outer = m.group(1) != "ring" or pts is contours[0]
            if (signed_area(pts) > 0) != outer:
                pts.reverse()
            sym.rec.moveTo(pts[0])
            for p in pts[1:]:
                sym.rec.lineTo(p)
            sym.rec.closePath()
        sym.empty = False
        return
    text = None
    if name.startswith("str(") and name.endswith(")"):
        text = name[4:-1]
    names = list(text) if text is not None else [name]
    x = 0.0
    for n in names:
        if n not in glyphs:
            raise TableError("no source glyph " + n)
        k = SOURCE_SCALE
        pen = TransformPen(sym.rec, (k * sx, 0, 0, k * sy, dx + x, dy))
        glyphs[n].draw(pen)
        x += glyphs[n].width * k * sx * float(opts.get("track", 1.0))
    sym.empty = False


def bounds_of(rec):
    bp = BoundsPen(None)
    rec.replay(bp)
    return bp.bounds


def finish(sym, opts):
    """Entry options: width=W (x scale to that ink width), fit=l,t,r,b (uniform
    scale into the box, centred), anchor=hc|l|r and vc|t|b (ink edge or
    centre onto the origin), then shift=dx,dy (layout units, y down)."""
    b = bounds_of(sym.rec)
    if b is None:
        return sym.rec
    x0, y0, x1, y1 = b
    ax = ay = 1.0
    if "width" in opts:
        ax = float(opts["width"]) * UNIT / (x1 - x0)
    if "height" in opts:
        ay = float(opts["height"]) * UNIT / (y1 - y0)
    tx = ty = 0.0
    if "fit" in opts:
        l, t, r, bt = parse_numbers(opts["fit"], 4)
        margin = 0.3
        bw = (r - l - 2 * margin) * UNIT
        bh = (bt - t - 2 * margin) * UNIT
        k = min(1.0, bw / (x1 - x0), bh / (y1 - y0))
        ax = ay = k
        # Centre of the box in font units (y up).
        cx = (l + r) / 2 * UNIT
        cy = -(t + bt) / 2 * UNIT
        tx = cx - (x0 + x1) / 2 * k
        ty = cy - (y0 + y1) / 2 * k
    else:
        for a in opts.get("anchor", "").split(","):
            if a == "hc":
                tx = -(x0 + x1) / 2 * ax
            elif a == "l":
                tx = -x0 * ax
            elif a == "r":
                tx = -x1 * ax
            elif a == "vc":
                ty = -(y0 + y1) / 2 * ay
            elif a == "t":
                ty = -y1 * ay
            elif a == "b":
                ty = -y0 * ay
            elif a:
                raise TableError("unknown anchor " + a)
    if "shift" in opts:
        sdx, sdy = parse_numbers(opts["shift"], 2)
        tx += sdx * UNIT
        ty -= sdy * UNIT
    out = RecordingPen()
    sym.rec.replay(TransformPen(out, (ax, 0, 0, ay, tx, ty)))
    return out


def split_options(words):
    opts = {}
    rest = []
    for w in words:
        if "=" in w and not w.startswith(("rect(", "poly(", "ring(")):
            k, v = w.split("=", 1)
            opts[k] = v
        else:
            rest.append(w)
    return rest, opts


def read_table(path, glyphs):
    symbols = {}
    aliases = {}
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            try:
                head, _, tail = line.partition(":")
                head = head.split()
                number = int(head[0])
                role = " ".join(head[1:])
                if not 1 <= number <= SYMBOLS or number in symbols or number in aliases:
                    raise TableError("bad or repeated symbol number %d" % number)
                entry_part, _, entry_opts = tail.partition(";")
                entry_part = entry_part.strip()
                if entry_part.startswith("="):
                    aliases[number] = int(entry_part[1:])
                    continue
                sym = Symbol(number, role)
                for piece in entry_part.split("+"):
                    words = piece.split()
                    if not words:
                        continue
                    names, popts = split_options(words)
                    if len(names) != 1:
                        raise TableError("one glyph or shape per part: %r" % piece)
                    draw_part(glyphs, sym, (names[0], popts))
                _, eopts = split_options(entry_opts.split())
                sym.rec = finish(sym, eopts)
                symbols[number] = sym
            except (TableError, ValueError, IndexError) as e:
                raise SystemExit("%s:%d: %s" % (path, lineno, e))
    for number, target in aliases.items():
        if target not in symbols:
            raise SystemExit("%s: symbol %d copies %d, which has no glyph" % (path, number, target))
        copy = Symbol(number, symbols[target].role)
        copy.rec = symbols[target].rec
        symbols[number] = copy
    return symbols


def ofl_text(copyright_file):
    lines = open(copyright_file, encoding="utf-8").read().splitlines()
    # The licence's own stanza: the "License:" line followed by its text.
    starts = [i for i, l in enumerate(lines[:-1])
              if l == "License: OFL-1.1" and lines[i + 1].startswith(" ")]
    if not starts:
        raise SystemExit("no OFL-1.1 text in " + copyright_file)
    start = starts[0]
    body = []
    for l in lines[start + 1:]:
        if not l.startswith(" "):
            break
        l = l[1:]
        body.append("" if l == "." else l)
    return body


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    source, table, copyright_file, out_dir = sys.argv[1:]
    src = TTFont(source)
    glyphs = src.getGlyphSet()
    symbols = read_table(table, glyphs)

    order = [".notdef"] + ["sym%03d" % n for n in sorted(symbols)]
    cmap = {CODE_BASE + n: "sym%03d" % n for n in symbols}
    ttglyphs = {}
    metrics = {}
    ref = {}
    empty = TTGlyphPen(None)
    ttglyphs[".notdef"] = empty.glyph()
    metrics[".notdef"] = (0, 0)
    for n, sym in symbols.items():
        pen = TTGlyphPen(None)
        sym.rec.replay(ReverseContourPen(Cu2QuPen(pen, max_err=1.0, reverse_direction=False)))
        g = pen.glyph()
        name = "sym%03d" % n
        ttglyphs[name] = g
        b = bounds_of(sym.rec)
        adv = int(round(b[2])) if b else 0
        metrics[name] = (max(adv, 0), int(math.floor(b[0])) if b else 0)
        if b:
            # Hot spot: the ink's centre, layout units, y down.
            ref[n] = (round((b[0] + b[2]) / 2 / UNIT, 1) + 0.0, round(-(b[1] + b[3]) / 2 / UNIT, 1) + 0.0)

    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(ttglyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT, lineGap=0)
    notice = ("Copyright (c) 1996-2017 The LilyPond authors (lilypond.org). "
              "Symbol arrangement and composed signs (c) The Quorvelle developers.")
    fb.setupNameTable({
        "copyright": notice,
        "familyName": FAMILY,
        "styleName": "Regular",
        "uniqueFontIdentifier": FAMILY + " Regular",
        "fullName": FAMILY,
        "version": "Version 1.000",
        "psName": "QuorvelleB-Regular",
        "licenseDescription": "This Font Software is licensed under the SIL Open Font License, Version 1.1.",
        "licenseInfoURL": "https://openfontlicense.org",
    })
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, sTypoLineGap=0,
                usWinAscent=ASCENT, usWinDescent=DESCENT, achVendID="QUOR",
                fsType=0, usWeightClass=500, fsSelection=0x40)
    fb.setupPost()
    font_dir = os.path.join(out_dir, "fonts")
    os.makedirs(font_dir, exist_ok=True)
    tmp = os.path.join(font_dir, "QuorvelleB.ttf.tmp")
    fb.save(tmp)
    os.replace(tmp, os.path.join(font_dir, "QuorvelleB.ttf"))

    with open(os.path.join(font_dir, "OFL.txt"), "w", encoding="utf-8") as f:
        f.write("Quorvelle B is a modified version of the Emmentaler music font.\n"
                "Copyright (c) 1996-2017 The LilyPond authors (lilypond.org),\n"
                "with Reserved Font Names \"Emmentaler\" and \"Feta\".\n\n")
        f.write("\n".join(ofl_text(copyright_file)) + "\n")

    # Code, OffsetX, OffsetY, Width, RefX, RefY per symbol; every reference
    # point lies at the glyph origin, so the offsets are 0.
    rows = []
    for n in range(1, SYMBOLS + 1):
        if n in symbols and not symbols[n].empty:
            rx, ry = ref.get(n, (0.0, 0.0))
            rows.append("%d 0 0 0.0 %.1f %.1f" % (n, rx + 0.0, ry + 0.0))
        else:
            rows.append("0 0 0 0.0 0.0 0.0")
    tmp = os.path.join(out_dir, "mustoson.dta.tmp")
    with open(tmp, "w", encoding="ascii") as f:
        f.write("\n".join(rows) + "\n")
    os.replace(tmp, os.path.join(out_dir, "mustoson.dta"))


if __name__ == "__main__":
    main()
