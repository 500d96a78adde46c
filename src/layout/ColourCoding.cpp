/*
 * Draws note heads and chord bands in colours chosen by pitch class. A pitch is reduced to 0..11
 * and looked up in two tables, which give either a colour or a digit. The page writer's methods
 * create the shared drawing resources on first use, convert layout coordinates to device pixels
 * and hand over to the drawing code. Chord bands start from the chord symbols of a staff, which
 * are measured, given a root and then sent one by one through the page writer. The resources hold
 * pixel sizes for one scale, so a change of scale needs Rescale before the next drawing.
 */
#include "layout/ColourCoding.h"

#include <algorithm>
#include <string>
#include <vector>

#include "layout/NoteNameParsing.h"
#include "layout/Sequence_C.h"
#include "platform/Rounding.h"
#include "song/BarStructure.h"

namespace quor {

namespace {

// This table and kDigitOfClass complement each other: a class with colour -1 has a digit, and a
// class with a colour has 0. The drawing code relies on this, since it writes the digit exactly
// when the colour is negative.
constexpr int32_t kColourOfClass[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
constexpr char kDigitOfClass[12] = {0, '4', 0, '5', 0, 0, '1', 0, '2', 0, '3', 0};
constexpr TColorRef kColours[7] = {Rgb(0, 128, 0),   Rgb(128, 0, 128), Rgb(128, 64, 0), Rgb(255, 255, 0),
                                   Rgb(255, 0, 0),   Rgb(0, 0, 255),   Rgb(255, 128, 0)};
constexpr uint8_t kChordSymbolKind = 15;
constexpr int32_t kChordFont = 5;

TGdiFontRef DigitFontOfHeight(int32_t height) {
  TGdiFontSpec spec;
  spec.Height = height;
  spec.Face = "Arial";
  return CreateGdiFont(spec);
}

// Restores pen, brush, text colour, alignment and font of a device.
class TDcState {
 public:
  // Takes its copy of the settings at construction, so it must be created before the first
  // selection. It keeps a reference to the device, which has to outlive it.
  explicit TDcState(TGdiDc& dc)
      : dc_(dc), pen_(dc.Pen()), brush_(dc.Brush()), text_(dc.TextColor()), align_(dc.TextAlign()), font_(dc.Font()) {}
  ~TDcState() {
    dc_.SelectPen(pen_);
    dc_.SelectBrush(brush_);
    dc_.SetTextColor(text_);
    dc_.SetTextAlign(align_);
    dc_.SelectFont(font_);
  }
  TDcState(const TDcState&) = delete;
  TDcState& operator=(const TDcState&) = delete;

 private:
  TGdiDc& dc_;
  TGdiPen pen_;
  TGdiBrush brush_;
  TColorRef text_;
  uint32_t align_;
  TGdiFontRef font_;
};

}  // namespace

// The remainder of a negative number is negative in C++ and would index before the tables: -13 %
// 12 is -1, and adding 12 makes it 11.
int32_t ColourPitchClass(int32_t pitch) { return ((pitch % 12) + 12) % 12; }
int32_t ColourIndexOfPitch(int32_t pitch) { return kColourOfClass[ColourPitchClass(pitch)]; }
char ColourDigitOfPitch(int32_t pitch) { return kDigitOfClass[ColourPitchClass(pitch)]; }
TColorRef ColourOfIndex(int32_t index) { return kColours[std::clamp(index, 0, 6)]; }

// ---- Resources ----

TColorcodingstuff::TColorcodingstuff() {
  // Brushes do not depend on the scale and are set once; the pens have widths and are made in
  // Rescale.
  for (size_t i = 0; i < 7; ++i) Brushes[i] = {TBrushStyle::Solid, kColours[i]};
  SelectBrush = {TBrushStyle::Solid, SelectionColor};
  BoxDigitFont = DigitFontOfHeight(-7);
  Rescale(1.0);
}

void TColorcodingstuff::Rescale(double scale) {
  Scale = scale;
  // An ellipse leaves out the right and bottom edge of its box in GDI, hence the + 1: at scale 2
  // the box runs from -6 to 7 and the head covers -6 to 6.
  const int32_t a = RoundEven32(-3 * scale), b = RoundEven32(3 * scale) + 1;
  HeadBox = {a, a, b, b};
  const int32_t ringWidth = std::max(1, RoundEven32(1.2 * scale));
  for (size_t i = 0; i < 7; ++i) Pens[i] = {TPenStyle::Solid, ringWidth, kColours[i]};
  // At scale 1 the width 0.4 rounds to 0, and the lower limit raises it to 1.
  BlackPen = {TPenStyle::Solid, std::max(1, RoundEven32(0.4 * scale)), Rgb(0, 0, 0)};
  SelectPen = {TPenStyle::Solid, BlackPen.Width, SelectionColor};
  DigitFont = DigitFontOfHeight(RoundEven32(-6 * scale));
  int32_t average = 0;
  GetFontMetrics(*DigitFont, DigitLeading, average);
}

// ---- Heads ----

void DrawColorCodedHead(TGdiDc& dc, const TColorcodingstuff& cc, int32_t value, int32_t pitch, int32_t x, int32_t y,
                        bool selected) {
  const TLayoutRect r{cc.HeadBox.Left + x, cc.HeadBox.Top + y, cc.HeadBox.Right + x, cc.HeadBox.Bottom + y};
  const int32_t colour = ColourIndexOfPitch(pitch);
  const char digit[1] = {ColourDigitOfPitch(pitch)};
  // Every branch below changes the device; this object puts the settings back when the function
  // ends.
  const TDcState state(dc);
  if (colour < 0) {
    dc.SetTextAlign(TA_CENTER | TA_TOP);
    dc.SelectFont(cc.DigitFont);
  }
  const TGdiPen& outline = selected ? cc.SelectPen : cc.BlackPen;
  if (value > 3) {
    dc.SelectPen(outline);
    if (colour >= 0) {
      dc.SelectBrush(cc.Brushes[static_cast<size_t>(colour)]);
      dc.Ellipse(r.Left, r.Top, r.Right, r.Bottom);
    } else {
      dc.SelectBrush(BlackStockBrush());
      dc.SetTextColor(Rgb(255, 255, 255));
      dc.Ellipse(r.Left, r.Top, r.Right, r.Bottom);
      // TA_TOP places the top of the character cell, so subtracting DigitLeading lifts the cell,
      // and adding Scale lowers it by one layout unit.
      dc.TextOut(RoundEven32((r.Left + r.Right) / 2.0), RoundEven32(r.Top - cc.DigitLeading + cc.Scale),
                 std::string_view(digit, 1));
    }
  } else if (colour >= 0) {
    const TGdiPen& ring = cc.Pens[static_cast<size_t>(colour)];
    dc.SelectPen(ring);
    dc.SelectBrush(HollowStockBrush());
    dc.Ellipse(r.Left, r.Top, r.Right, r.Bottom);
    if (selected) {
      // The selection ring lies outside the coloured one, by half its width but at least one
      // pixel, so the pitch colour remains visible. The hollow brush is still selected and keeps
      // the inside unpainted.
      const int32_t d = std::max(1, ring.Width / 2);
      dc.SelectPen(cc.SelectPen);
      dc.Ellipse(r.Left - d, r.Top - d, r.Right + d, r.Bottom + d);
    }
  } else {
    dc.SelectPen(outline);
    dc.SelectBrush(WhiteStockBrush());
    dc.SetTextColor(cc.DigitColor);
    dc.Ellipse(r.Left, r.Top, r.Right, r.Bottom);
    dc.TextOut((r.Left + r.Right) / 2, r.Top, std::string_view(digit, 1));
  }
}

void TPageWriter::DrawColorHead(int32_t value, int32_t pitch, double x, double y) {
  if (!DC) return;
  if (!ColorCoding) {
    ColorCoding = std::make_unique<TColorcodingstuff>();
    ColorCoding->Rescale(Scale);
  }
  // Selection is recognised by the current pen, so the caller must set CurrentPen before drawing
  // the head.
  DrawColorCodedHead(*DC, *ColorCoding, value, pitch, RoundEven32(x * Scale), RoundEven32(y * Scale),
                     CurrentPen == SelectionPen);
}

// ---- Chord bands ----

void TColorcodingstuff::DrawPitchBox(TGdiDc& dc, const TLayoutRect& r, int32_t pitch, bool leftLine,
                                     bool rightLine) {
  const int32_t colour = ColourIndexOfPitch(pitch);
  if (colour >= 0) {
    const TGdiPen held = dc.Pen();
    const TGdiBrush brush = dc.SelectBrush(Brushes[static_cast<size_t>(colour)]);
    dc.SelectPen(NullStockPen());
    // With a null pen GDI fills one pixel less to the right and bottom, which the + 1 makes up
    // for. The held pen must return before the edges are drawn with it.
    dc.Rectangle(r.Left, r.Top, r.Right + 1, r.Bottom + 1);
    dc.SelectPen(held);
    dc.SelectBrush(brush);
    auto line = [&dc](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
      dc.MoveTo(x1, y1);
      dc.LineTo(x2, y2);
    };
    if (leftLine) line(r.Left, r.Top, r.Left, r.Bottom);
    if (rightLine) line(r.Right, r.Top, r.Right, r.Bottom);
    line(r.Left, r.Top, r.Right, r.Top);
    line(r.Left, r.Bottom, r.Right, r.Bottom);
    return;
  }
  const int32_t height = RoundEven32(-0.7 * (r.Bottom - r.Top));
  // The digit is 70% of the band's height, so a band 40 pixels high needs a font of height -28.
  // The font is kept until a band of another height comes.
  if (!BoxDigitFont || BoxDigitFont->Spec.Height != height) BoxDigitFont = DigitFontOfHeight(height);
  const TGdiFontRef font = dc.SelectFont(BoxDigitFont);
  const TColorRef text = dc.SetTextColor(BoxDigitColor);
  const char digit[1] = {ColourDigitOfPitch(pitch)};
  dc.TextOut((r.Right - r.Left) / 3 + r.Left, r.Bottom + RoundEven32(-0.15 * (r.Bottom - r.Top)),
             std::string_view(digit, 1));
  dc.SelectFont(font);
  dc.SetTextColor(text);
}

void TPageWriter::DrawColorBox(const TLayoutRect& rect, int32_t pitch, bool leftLine, bool rightLine) {
  if (!DC) return;
  if (!ColorCoding) {
    ColorCoding = std::make_unique<TColorcodingstuff>();
    ColorCoding->Rescale(Scale);
  }
  ColorCoding->DrawPitchBox(*DC, {Scaled(rect.Left), Scaled(rect.Top), Scaled(rect.Right), Scaled(rect.Bottom)},
                            pitch, leftLine, rightLine);
}

void DrawChordSymbols(TPartStaff& staff) {
  TPageWriter* w = CurrentPageWriter;
  if (!w || !staff.System || !staff.System->BarFormats) return;
  const TBarFormatArr& formats = *staff.System->BarFormats;
  TChordList list;
  // The smaller count keeps both the formats and the bar graphics within their ends.
  const int32_t bars = std::min<int32_t>(formats.Count(), static_cast<int32_t>(staff.BarGraphics.size()));
  for (int32_t b = 0; b < bars; ++b)
    for (TMusGraphic* g = staff.BarGraphics[static_cast<size_t>(b)][0].First; g; g = g->Next)
      if (auto* t = dynamic_cast<TTextObject*>(g); t && t->Symbol && t->Symbol->Kind == kChordSymbolKind)
        list.Add(b, t);
  struct TBand {
    int32_t Bar, X, HalfWidth, PitchClass;
  };
  auto bandOf = [&](const TChordList::TEntry& e) {
    const std::string text = SymbolText(e.Text->Symbol->Data.get());
    // The width stays 0 when the chord font is not there, and the band then starts at the symbol's
    // own X.
    int32_t width = 0;
    if (GlobalFontList && GlobalFontList->Count() > kChordFont && GlobalFontList->FontInfo(kChordFont).Font)
      width = TextExtent(*GlobalFontList->FontInfo(kChordFont).Font, text).first;
    int32_t position = 1, count = 0;
    const std::string root = ParseChordRoot(text, position, count);
    return TBand{e.Bar, BarBeatToXRounded(formats.BarFormat(e.Bar), e.Text->Bar, e.Text->Symbol->BeatPos),
                 width / 2, root.empty() ? -1 : NoteNamePitchClass(root)};
  };
  // All bands are worked out before any is drawn, because a band's right edge needs the position
  // of the next.
  std::vector<TBand> bands;
  for (int32_t i = 0; i < list.Count(); ++i) bands.push_back(bandOf(list.Item(i)));
  // A chord without a root gets no band, but the band before it still ends
  // at it: it leaves the list only when its own turn comes.
  for (size_t i = 0; i < bands.size();) {
    const TBand& band = bands[i];
    if (band.PitchClass < 0) {
      // Erasing invalidates the reference band, so the loop continues at once, with i now at the
      // following chord. If the erased chord opened its bar, the following one in that bar counts
      // as first and its band starts at XStart.
      bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const bool first = i == 0 || bands[i - 1].Bar != band.Bar;
    const bool last = i + 1 == bands.size() || bands[i + 1].Bar != band.Bar;
    const TBarFormatRec& f = formats.BarFormat(band.Bar);
    const int32_t left = first ? f.XStart : band.X - band.HalfWidth;
    const int32_t right = last ? f.XEnd : bands[i + 1].X + bands[i + 1].HalfWidth;
    w->DrawColorBox({left, staff.Rect.Top, right, staff.Rect.Bottom}, band.PitchClass, first, last);
    ++i;
  }
}

}  // namespace quor
