/*
 * Draws notation objects through the shared CurrentPageWriter, from rests, meters and key
 * signatures to clefs, slurs, text, bar lines and tempo marks. Each object already holds its page
 * positions, so drawing only turns them into glyphs, lines and text. Objects bound to a symbol
 * bracket their output with BeginDraw and EndDraw, which switch the writer's colour mode for a
 * selected symbol and back. The symbol's extra data is read through the bounds-checked SymbolData
 * functions. The writer's Reduced value and the global DrawShift outlive a call, so code that
 * changes them puts them back.
 */
#include "layout/MusGraphic.h"

#include <algorithm>
#include <array>
#include <string>

#include "layout/NotationGraphics.h"
#include "layout/Sequence_C.h"
#include "platform/Rounding.h"
#include "song/BarStructure.h"
#include "song/NoteNames.h"
#include "song/SystemsManager.h"

namespace quor {

namespace {

// Gives null unless a writer exists and has its DC. The drawing methods test this first and then
// do nothing, so they can be called when no page is being drawn.
TPageWriter* Writer() { return CurrentPageWriter && CurrentPageWriter->DC ? CurrentPageWriter : nullptr; }

void Line(TPageWriter& w, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t c) {
  w.DrawThickLine(x1, y1, x2, y2, c);
}

// The decimal digits of value as music symbols: 55 + digit, 7 apart, or
// the small digits 156 + digit.
void Digits(TPageWriter& w, int32_t x, int32_t y, int32_t value, bool small) {
  // Widened to 64 bits before the sign change, because negating the lowest int32_t would overflow.
  // The sign itself is not drawn.
  const std::string s = std::to_string(value < 0 ? -static_cast<int64_t>(value) : value);
  for (char ch : s) {
    const int32_t d = ch - '0';
    w.DrawGlyph(x, y, static_cast<uint16_t>((small ? 156 : 55) + d));
    if (!small)
      x += 7;
    else if (d == 1)
      x += 5;
    else if (d == 0 || d == 2 || d == 3 || d == 4 || d == 8)
      x += 7;
    else
      x += 6;
  }
}

// Reduced (cue-size) drawing around a call, as the writer expects it.
template <class F>
void Reduced(TPageWriter& w, uint8_t on, F f) {
  // The old value is restored rather than set to 0, so a call inside an already reduced drawing
  // leaves that state intact. The text mode is reset after both changes.
  const uint8_t was = w.Reduced;
  w.Reduced = on;
  w.ResetTextMode();
  f();
  w.Reduced = was;
  w.ResetTextMode();
}

// The text without its last character (UTF-8).
std::string WithoutLastChar(const std::string& s) {
  size_t n = s.size();
  if (n == 0) return s;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte, so a multi-byte character goes
  // as a whole. For the bytes 61 C3 A9, n goes from 3 to 2, then to 1, and "a" remains.
  --n;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Steps C = 0 .. B = 6 in the order keys add sharps and flats.
constexpr std::array<int32_t, 6> kSharpSteps{3, 0, 4, 1, 5, 2};  // F C G D A E
constexpr std::array<int32_t, 6> kFlatSteps{6, 2, 5, 1, 4, 0};   // B E A D G C
// Offsets run parallel to the step tables and are added to SharpY or FlatY, with y growing
// downwards at 3 per staff step. C lies three steps below the first F, hence 9; G lies one above
// it, hence -3.
constexpr std::array<int32_t, 6> kSharpOffsets{0, 9, -3, 6, 15, 3};
constexpr std::array<int32_t, 6> kFlatOffsets{0, -9, 3, -6, 6, -3};

}  // namespace

// Missing data and offsets past the end read as 0, so callers need no size check of their own.
uint8_t SymbolDataByte(const TSymbolNode& symbol, size_t offset) {
  const TMemChunk* d = symbol.Data.get();
  return d && offset < d->Size() ? d->Data()[offset] : 0;
}

// Low byte first: the bytes 34 12 give 0x1234. If the block ends after the first byte, the high
// byte is 0.
uint16_t SymbolDataWord(const TSymbolNode& symbol, size_t offset) {
  return static_cast<uint16_t>(SymbolDataByte(symbol, offset) | (SymbolDataByte(symbol, offset + 1) << 8));
}

// Low byte first as well. The value is gathered unsigned so that shifting into the top bit is well
// defined, and only then turned into a signed number.
int32_t SymbolDataInt32(const TSymbolNode& symbol, size_t offset) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(SymbolDataByte(symbol, offset + i)) << (8 * i);
  return static_cast<int32_t>(v);
}

// ---- Objects not bound to a symbol ----

TMultirestObject::TMultirestObject(int32_t x, int32_t width, int32_t y, int32_t count)
    : X1(x + width / 4), X2(x + width - width / 4), Count(count), Y(y) {}

// X1 and X2 enclose the middle half of the width given to the constructor: x 0 and width 100 give
// a bar from 25 to 75, with the count placed at 50.
void TMultirestObject::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  Line(*w, X1, Y - 6, X1, Y + 6, 1);
  Line(*w, X2, Y - 6, X2, Y + 6, 1);
  Line(*w, X1, Y - 2, X2, Y - 2, 3);
  Line(*w, X1, Y, X2, Y, 3);
  w->DrawText((X1 + X2) / 2, Y - 27, 1, 6, std::to_string(Count));
}

void TMeterobject::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  if (AsSymbol == 0) {
    Digits(*w, NumX, Y, Numerator, false);
    Digits(*w, DenX, Y + 12, Denominator, false);
  } else {
    // Only the denominator picks the symbol: 2 gives one, any other value the other. The numerator
    // is not looked at.
    w->DrawGlyph(NumX, Y, Denominator == 2 ? 42 : 43);
  }
}

// Works in two passes: first signs that cancel the old key's alterations, then the new key's own
// signs. x moves on only when a sign is drawn, so skipped steps leave no gap.
void TFixedaccis::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  // Keys of older files beyond -6..6 draw as their enharmonic key.
  const int32_t oldKey = EnharmonicKey(OldKey), key = EnharmonicKey(Key);
  int32_t x = X + 1;
  if (oldKey != 0) {
    const bool sharps = oldKey > 0;
    const auto& steps = sharps ? kSharpSteps : kFlatSteps;
    const auto& offsets = sharps ? kSharpOffsets : kFlatOffsets;
    const int32_t sign = sharps ? 1 : -1;
    for (size_t i = 0; i < steps.size(); ++i) {
      // The steps stand in the order keys add them, so the first one the old key leaves unaltered
      // ends the search.
      if (KeyAlteration(oldKey, steps[i]) != sign) break;
      // An alteration that the new key keeps needs no cancelling. If the old key sharpens F and C
      // and the new one only F, just C is cancelled.
      if (KeyAlteration(key, steps[i]) == sign) continue;
      w->DrawGlyph(x, (sharps ? SharpY : FlatY) + offsets[i], 21);
      x += 6;
    }
  }
  x += 1;
  if (key != 0) {
    const bool sharps = key > 0;
    const auto& steps = sharps ? kSharpSteps : kFlatSteps;
    const auto& offsets = sharps ? kSharpOffsets : kFlatOffsets;
    const int32_t sign = sharps ? 1 : -1;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (KeyAlteration(key, steps[i]) != sign || KeyAlteration(0, steps[i]) == sign) continue;
      w->DrawGlyph(x, (sharps ? SharpY : FlatY) + offsets[i], sharps ? 17 : 18);
      x += 6;
    }
  }
}

void TAsianKeyMeter::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  if (KeyShown) {
    w->DrawText(X, Y, 0, 9, KeyText);
    if (KeyAccidental != 0) {
      // Indexed by the accidental plus 2, so -1 takes entry 1, which is 18. The clamp keeps values
      // outside -2..2 within the table.
      static constexpr uint16_t symbols[5] = {20, 18, 21, 17, 19};
      w->DrawGlyph(X + AccidentalX, Y + HalfHeight, symbols[std::clamp(KeyAccidental, -2, 2) + 2]);
    }
    w->DrawText(X + LetterX, Y, 0, 9, std::string(1, KeyLetter));
  }
  if (MeterShown) {
    Digits(*w, X + NumeratorX, Y + HalfHeight, Numerator, false);
    Digits(*w, X + DenominatorX, Y + HalfHeight + 12, Denominator, false);
  }
}

void TRehearsalmarkObject::Draw() {
  TPageWriter* w = Writer();
  if (!w || !Mark) return;
  // The left reference for the sub-text: X for a plain mark, or the box's right edge once a box is
  // drawn.
  int32_t r = X;
  if (Mark->MarkFlags[0]) {
    int32_t tw = 0, th = 0, lead = 0, c = 0;
    if (GlobalFontList && GlobalFontList->Count() > 0) {
      // Measures with the font index the text is drawn with, 6, or the last font if the list is
      // shorter. With no fonts at all the sizes stay 0 and the box shrinks to a point.
      const TFontInfo& f = GlobalFontList->FontInfo(std::min(6, GlobalFontList->Count() - 1));
      if (f.Font) std::tie(tw, th) = TextExtent(*f.Font, Mark->MarkText);
      lead = f.InternalLeading;
      c = RoundEven32(f.AveCharWidth / 2.0);
    }
    // The box is centred on X with a margin of half an average character. A text 40 wide with
    // average width 6 gives c = 3 and a box from X - 23 to X + 23.
    const TLayoutRect box{X - RoundEven32(tw / 2.0) - c, Y - c, X + RoundEven32(tw / 2.0) + c, Y + th + c - lead};
    w->DrawBox(box, HollowStockBrush());
    w->DrawText(X, Y, 1, 6, Mark->MarkText);
    r = box.Right;
  }
  if (Mark->MarkFlags[1]) w->DrawText(r + 9, Y, 0, 6, Mark->MarkSubText);
}

// ---- Objects bound to a symbol ----

bool TSymbolGraphic::BeginDraw() {
  // A graphic without a symbol counts as unselected. The result tells the caller whether to finish
  // with EndDraw; skipping that would leave colour mode 1 on for whatever is drawn next.
  const bool selected = Symbol && SymbolSelected(*Symbol);
  if (selected) SetWriterColorMode(1);
  return selected;
}

void TSymbolGraphic::EndDraw() {
  // The handle comes before the reset, so it is drawn in the selection colour mode.
  DrawSelectionHandle(X, Y);
  SetWriterColorMode(0);
}

void TClefObject::Draw() {
  TPageWriter* w = Writer();
  if (!w || !Clef) return;
  const bool selected = BeginDraw();
  // Kept as a lambda so that the same drawing can run either directly or inside Reduced.
  auto draw = [&] {
    if (FromSong) {
      const uint8_t code = Clef->Code;
      int32_t staff = std::clamp(StaffNo, 1, 2);
      // Codes 8, 16 and 32 have their low three bits clear and are placed from the first staff's
      // centre even when StaffNo is 2. Codes 1 to 4 keep their own staff.
      if (staff == 2 && (code & 7) == 0) staff = 1;
      const int32_t centre = Staff ? Staff->StaffCentre[static_cast<size_t>(staff - 1)] : 0;
      // Key holds the clef's x position here.
      const int32_t x = Clef->Key;
      switch (code) {
        case 1: w->DrawGlyph(x, centre + 6, 5); break;
        case 2: w->DrawGlyph(x, centre, 6); break;
        case 3: w->DrawGlyph(x, centre - 6, 6); break;
        case 4: w->DrawGlyph(x, centre - 6, 7); break;
        case 8: w->DrawGlyph(x, centre + Clef->Y, 96); break;
        case 16: w->DrawGlyph(x, centre + Clef->Y, 97); break;
        case 32: w->DrawGlyph(x, centre + Clef->Y, 106); break;
        default: break;
      }
    } else {
      // A clef without a staff is treated as one on a normal staff. A digit staff gets no clef.
      const uint8_t kind = Staff ? Staff->Kind : uint8_t{kStaffNormal};
      if (kind == kStaffTab)
        w->DrawGlyph(Clef->Key, Clef->Y, 124);
      else if (kind != kStaffDigit)
        w->DrawGlyph(Clef->Key, Clef->Y, 8);
    }
  };
  // A clef change inside the system is drawn small.
  if (Symbol && !AtSystemStart && SymbolDataByte(*Symbol, 0) <= 7)
    Reduced(*w, 1, draw);
  else
    draw();
  if (selected) EndDraw();
}

void TCrescObject::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  const bool selected = BeginDraw();
  // The two lines mirror each other about Y, and the openings are half heights: OpenStart 0 and
  // OpenEnd 4 give a wedge that starts closed and ends 8 apart.
  Line(*w, X, Y - OpenStart, X2, Y - OpenEnd, 0);
  Line(*w, X, Y + OpenStart, X2, Y + OpenEnd, 0);
  if (selected) EndDraw();
}

void TSlurObject::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  const bool selected = BeginDraw();
  w->DrawSlur({X, Y}, {C1X, C1Y}, {C2X, C2Y}, {EndX, EndY}, ClipLeft, ClipRight);
  if (selected) EndDraw();
}

void TTransposingSlurObject::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  const bool selected = BeginDraw();
  const uint8_t was = w->Reduced;
  w->Reduced = Small;
  // Only the x of each end is held within the clip range; the y values stay, so a trimmed tie
  // keeps its end heights.
  w->DrawTie({std::max(X, ClipLeft), Y}, {std::min(EndX, ClipRight), EndY}, static_cast<double>(Curvature),
             Direction);
  w->Reduced = was;
  if (selected) EndDraw();
}

void TLineObject::Draw() {
  TPageWriter* w = Writer();
  if (!w || !Symbol) return;
  const bool selected = BeginDraw();
  w->DrawLine(X, Y, X2, Y2, Symbol->SubKind, SymbolDataByte(*Symbol, 0));
  if (selected) EndDraw();
}

void TBasicSymbObject::Draw() {
  TPageWriter* w = Writer();
  if (!w || !Symbol) return;
  const bool selected = BeginDraw();
  w->DrawGlyph(X, Y, Symbol->SubKind);
  if (selected) EndDraw();
}

void TGuiderSymbObject::Draw() {
  if (!Writer()) return;
  // Nothing is drawn for the symbol itself; only a selected one shows, by its handle.
  if (BeginDraw()) EndDraw();
}

void TSimileObject::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  const bool selected = BeginDraw();
  if (TwoBar)
    w->DrawGlyph(X + 7, Y, 103);
  else
    w->DrawGlyph(X, Y, 100);
  if (selected) EndDraw();
}

void TTextObject::Draw() {
  TPageWriter* w = Writer();
  if (!w || !Symbol) return;
  const bool selected = BeginDraw();
  const std::string text = SymbolText(Symbol->Data.get());
  if (Hyphen == 0) {
    w->DrawText(X, Y, Alignment, Font, text);
  } else {
    // The last character is taken off the text and drawn as a separate "-" at its own position.
    w->DrawText(X, Y, Alignment, Font, WithoutLastChar(text));
    w->DrawText(HyphenX, HyphenY, Alignment, Font, "-");
  }
  if (selected) EndDraw();
}

void TBarLineSymb::DrawOnStaff(TPartStaff& staff, bool first) {
  TPageWriter* w = Writer();
  if (!w || !Symbol) return;
  const bool selected = BeginDraw();
  int32_t top = 0, bottom = 0;
  // Without a span no line is drawn, but the selection code below still runs and resets the colour
  // mode.
  if (staff.BarLineSpan(kConnBarLine, top, bottom)) {
    auto dots = [&](int32_t x) {
      w->DrawGlyph(x, staff.StaffCentre[0], 50);
      if (staff.StaffCount() == 2) w->DrawGlyph(x, staff.StaffCentre[1], 50);
    };
    switch (Symbol->SubKind) {
      case 'Y':
        Line(*w, X, top, X, bottom, 3);
        Line(*w, X + 5, top, X + 5, bottom, 0);
        dots(X + 8);
        break;
      case 'X':
        Line(*w, X, top, X, bottom, 0);
        Line(*w, X + 3, top, X + 3, bottom, 0);
        break;
      case 'Z':
        Line(*w, X, top, X, bottom, 0);
        Line(*w, X + 3, top, X + 3, bottom, 3);
        break;
      case '}':
        dots(X - 5);
        Line(*w, X, top, X, bottom, 0);
        Line(*w, X + 3, top, X + 3, bottom, 3);
        break;
      default:
        break;
    }
  }
  if (selected) {
    // EndDraw is not used here because it would draw a handle on each staff; the handle belongs to
    // the first staff only, while the colour mode must be reset on every call.
    if (first) DrawSelectionHandle(X, Y);
    SetWriterColorMode(0);
  }
}

void THouseObject::Draw() {
  TPageWriter* w = Writer();
  if (!w || !Symbol) return;
  const bool selected = BeginDraw();
  // Kind 25 draws the left hook and the text, 26 a plain continuing line, and 27 the right hook.
  // Drawing kind 25 can change the symbol, since a missing Data block is created and stored.
  switch (Symbol->Kind) {
    case 25: {
      if (!Symbol->Data) {
        // An ending start always carries its block (font 0, no text).
        auto block = std::make_unique<TMemChunk>();
        block->Init(20);
        SetSymbolText(*block, "");
        Symbol->Data = std::move(block);
      }
      Line(*w, X, Y, X2, Y, 0);
      Line(*w, X, Y, X, Y + 16, 0);
      w->DrawText(X + 2, Y + 2, 0, SymbolDataWord(*Symbol, 0), SymbolText(Symbol->Data.get()));
      break;
    }
    case 26:
      Line(*w, X, Y, X2, Y, 0);
      break;
    case 27:
      Line(*w, X, Y, X2, Y, 0);
      Line(*w, X2, Y, X2, Y + 16, 0);
      break;
    default:
      break;
  }
  if (selected) EndDraw();
}

namespace {

// A note of value v (1 whole .. 8 eighth) at (x, y), for tempo marks.
void TempoNote(TPageWriter& w, int32_t v, bool dotted, int32_t x, int32_t y) {
  // An unknown value returns before DrawShift is touched. An eighth is the quarter's glyph plus a
  // second glyph at the stem's top, 12 higher.
  switch (v) {
    case 1:
      DrawShift.StartX = 0.5;
      w.DrawGlyph(x, y, 154);
      break;
    case 2: w.DrawGlyph(x, y, 153); break;
    case 4: w.DrawGlyph(x, y, 152); break;
    case 8:
      w.DrawGlyph(x, y, 152);
      w.DrawGlyph(x, y - 12, 155);
      break;
    default: return;
  }
  if (v != 1) Line(w, x, y, x, y - 12, 0);
  if (dotted) {
    if (v == 1) DrawShift.StartX = 0.25;
    w.DrawGlyph(x + 1, y - 1, 166);
  }
  // DrawShift is shared, so the shift set for a whole note or its dot must not reach later glyphs.
  DrawShift.StartX = 0;
}

}  // namespace

void TTempomarkingObject::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  const bool selected = BeginDraw();
  TempoNote(*w, NoteValue, Dotted != 0, X, Y);
  // Dotted is both a flag and a distance, moving everything after the first note. With X 100 and
  // Dotted 1, the equals sign runs from 104 to 108 and the number starts at 110.
  const int32_t x = X + Dotted + 3;
  Line(*w, x, Y - 2, x + 4, Y - 2, 1);
  Line(*w, x, Y, x + 4, Y, 1);
  // Number 0 means the mark equates two note values, so a second note takes the number's place.
  if (Number != 0)
    Digits(*w, X + Dotted + 9, Y + 3, Number, true);
  else
    TempoNote(*w, NoteValue2, Dotted2 != 0, X + Dotted + 13, Y);
  if (selected) EndDraw();
}

}  // namespace quor
