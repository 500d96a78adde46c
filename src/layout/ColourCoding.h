// Pitch colour coding of the score: note heads filled or ringed in one of
// seven colours for the seven natural notes, black-key notes marked with a
// small digit, and coloured bands behind a staff from one chord symbol to
// the next in the colour of the chord's root. ColorCodingOn (page writer
// header) switches it; the page writer makes the drawing resources on first
// use and keeps them at its scale. Main thread only.
#pragma once
#include <array>
#include <cstdint>

#include "layout/NotationGraphics.h"

namespace quor {

class TPartStaff;

// A pitch or pitch class reduced to 0..11 (C flat -1 is B, B sharp 12 is C).
int32_t ColourPitchClass(int32_t pitch);
// The colour index 0-6 of a natural pitch class, -1 for a black key.
int32_t ColourIndexOfPitch(int32_t pitch);
// The digit "1".."5" shown on a black key; 0 for a natural.
char ColourDigitOfPitch(int32_t pitch);
TColorRef ColourOfIndex(int32_t index);

// Pens, brushes and fonts of the colour coding at a scale (device pixels).
class TColorcodingstuff {
 public:
  TColorcodingstuff();
  void Rescale(double scale);
  // A chord band in device pixels: filled in the root's colour with its
  // top and bottom edge (and the left or right one when asked) in the
  // pen the device held; a black-key root shows its digit in grey.
  void DrawPitchBox(TGdiDc& dc, const TLayoutRect& r, int32_t pitch, bool leftLine, bool rightLine);

  TLayoutRect HeadBox;  // around the head's reference point
  std::array<TGdiBrush, 7> Brushes;
  std::array<TGdiPen, 7> Pens;
  TGdiPen BlackPen;
  TGdiPen SelectPen;
  TGdiBrush SelectBrush;
  int32_t DigitLeading = 0;
  TGdiFontRef DigitFont;
  TColorRef DigitColor = Rgb(0, 0, 0);
  TGdiFontRef BoxDigitFont;
  TColorRef BoxDigitColor = Rgb(128, 128, 128);
  double Scale = 1.0;
};

// A note head of note value value (above 3 filled) at device point (x, y).
void DrawColorCodedHead(TGdiDc& dc, const TColorcodingstuff& cc, int32_t value, int32_t pitch, int32_t x, int32_t y,
                        bool selected);

// The coloured chord bands of one part staff of the laid-out page, on the
// current page writer in the system's coordinates.
void DrawChordSymbols(TPartStaff& staff);

}  // namespace quor
