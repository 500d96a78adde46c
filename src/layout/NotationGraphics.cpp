/*
 * Turns score primitives given in layout units into calls on a drawing context, and keeps the
 * fonts, pens and page measures they need. NotationGraphicsInit comes first, loading the symbol
 * table and registering the fonts. BuildGlobalFonts then makes the scale 1 fonts for measuring,
 * while a writer's SetScale makes the same fonts at its own scale, along with its pens. The
 * primitives convert coordinates with Scale and return early while DC is null; several also add
 * the global DrawShift. Text calls end in ResetTextMode, because DrawGlyph relies on the music
 * font and baseline alignment being selected already.
 */
#include "layout/NotationGraphics.h"

#include <QPageLayout>
#include <QPagedPaintDevice>

#include <algorithm>
#include <cmath>

#include "base/Folders.h"
#include "layout/ColourCoding.h"
#include "layout/FontRefs.h"
#include "platform/DebugTrace.h"
#include "platform/Rounding.h"
#include "platform/TextCodec.h"
#include "song/SongFonts.h"

namespace quor {

// ---- Page geometry ----

void SetDefaultPageGeometry() {
  PageGeometry.PrintableWidth = 7.9921259843;
  PageGeometry.PrintableHeight = 11.377952756;
  PageGeometry.DpiX = 600;
  PageGeometry.DpiY = 600;
  PageGeometry.PhysicalWidth = 8.2666666667;
  PageGeometry.PhysicalHeight = 11.691666667;
  // Half of physical minus printable size, the same rule as in ReadPageGeometry: (8.26667 -
  // 7.99213) / 2 = 0.13727. Change these together with the sizes above.
  PageGeometry.OffsetX = 0.13727034121;
  PageGeometry.OffsetY = 0.15685695538;
  // A printer draws from its printable area.
  PageGeometry.DeviceOriginX = PageGeometry.OffsetX;
  PageGeometry.DeviceOriginY = PageGeometry.OffsetY;
}

// Builds the geometry in a local and assigns it at the end, so PageGeometry changes in one step.
// Millimetres become inches by dividing by 25.4.
void ReadPageGeometry(QPagedPaintDevice& device) {
  QPageLayout layout = device.pageLayout();
  QRectF paint = layout.paintRect(QPageLayout::Millimeter);
  TPageGeometry g;
  g.PrintableWidth = paint.width() / 25.4;
  g.PrintableHeight = paint.height() / 25.4;
  g.DpiX = device.logicalDpiX();
  g.DpiY = device.logicalDpiY();
  // The full page is asked for once per axis, since the horizontal and vertical resolutions may
  // differ. A resolution of 0 gives size 0 instead of a division by zero.
  QRect full = layout.fullRectPixels(g.DpiX);
  g.PhysicalWidth = g.DpiX > 0 ? static_cast<double>(full.width()) / g.DpiX : 0;
  QRect fullY = layout.fullRectPixels(g.DpiY);
  g.PhysicalHeight = g.DpiY > 0 ? static_cast<double>(fullY.height()) / g.DpiY : 0;
  // Centres the printable area on the paper, even if the real margins differ; the real left and
  // top margins go into DeviceOriginX and DeviceOriginY. With margins of 0.2 left and 0.1 right,
  // OffsetX is 0.15 and the origin 0.2.
  g.OffsetX = (g.PhysicalWidth - g.PrintableWidth) / 2;
  g.OffsetY = (g.PhysicalHeight - g.PrintableHeight) / 2;
  // Without full page the device draws from the paint rectangle.
  g.DeviceOriginX = paint.left() / 25.4;
  g.DeviceOriginY = paint.top() / 25.4;
  PageGeometry = g;
}

// Zero when the device origin equals the centred offset, as with the default geometry. At 600 dpi,
// an origin of 0.2 and an offset of 0.15 give 600 x 0.05 = 30 pixels.
TGdiPoint PrinterOriginOffset() {
  // Shifting by the whole margin would count it twice on a device that
  // already draws from its printable area.
  return {RoundEven32(PageGeometry.DpiX * (PageGeometry.DeviceOriginX - PageGeometry.OffsetX)),
          RoundEven32(PageGeometry.DpiY * (PageGeometry.DeviceOriginY - PageGeometry.OffsetY))};
}

double UnitsPerInch(double layoutScale) {
  // Written as !(x > 0) rather than x <= 0 so that NaN is caught too; isfinite then catches
  // infinity. A scale of 2 gives 48 units per inch, a rejected one 96.
  if (!(layoutScale > 0) || !std::isfinite(layoutScale)) {
    DebugTrace("layout scale " + std::to_string(layoutScale) + " counts as 1");
    layoutScale = 1.0;
  }
  return 96.0 / layoutScale;
}

// ---- Fonts ----

void TFontInfoList::FreeFonts() {
  // Keeping the entries preserves the count and the metrics; DrawText and DrawNumber test for the
  // missing font before using an entry.
  for (auto& f : items_) f.Font.reset();
}

TGdiFontSpec FontSpecOf(const TLogFontA& font, double scale) {
  TGdiFontSpec s;
  s.Height = RoundEven32(font.Height * scale);
  s.Weight = font.Weight;
  s.Italic = font.Italic != 0;
  s.Underline = font.Underline != 0;
  s.StrikeOut = font.StrikeOut != 0;
  s.Face = font.Face();
  return s;
}

void GetFontMetrics(const TGdiFont& font, int32_t& internalLeading, int32_t& aveCharWidth) {
  internalLeading = font.InternalLeading;
  aveCharWidth = font.AveCharWidth;
}

// The music font is 70 layout units high, so 140 pixels at scale 2. The face name must match the
// one NotationGraphicsInit checks for.
TGdiFontRef CreateMusicFont(double scale) {
  TGdiFontSpec s;
  s.Height = RoundEven32(scale * 70);
  s.Weight = 500;
  s.Face = "Quorvelle B";
  return CreateGdiFont(s);
}

namespace {
// The metrics are read from the font already scaled, so they are in device pixels. DrawText
// therefore subtracts the leading after scaling y, not before.
TFontInfo MakeFontInfo(const TSongFontRec& rec, double scale) {
  TFontInfo info;
  info.Font = CreateGdiFont(FontSpecOf(rec.LogFont, scale));
  GetFontMetrics(*info.Font, info.InternalLeading, info.AveCharWidth);
  return info;
}
}  // namespace

// Entries are added in table order, so an index into FontTable is also the index into list. The
// reduced music font uses the same 0.75 that Reduced applies to glyph offsets, line widths and
// head shapes.
void BuildScaledFonts(const TSongFontInformation& table, TFontInfoList& list, double scale,
                      TGdiFontRef& musicFont, TGdiFontRef& reducedMusicFont) {
  list.Clear();
  for (const TSongFontRec& rec : table.FontTable) list.Add(MakeFontInfo(rec, scale));
  musicFont = CreateMusicFont(scale);
  reducedMusicFont = CreateMusicFont(0.75 * scale);
}

void RescaleFontInfo(int32_t n, const TSongFontInformation& table, TFontInfoList& list, double scale) {
  // n must exist in both the list and the song's table; otherwise nothing changes.
  if (n < 0 || n >= list.Count() || n >= static_cast<int32_t>(table.FontTable.size())) return;
  list.FontInfo(n) = MakeFontInfo(table.FontTable[static_cast<size_t>(n)], scale);
}

std::pair<int32_t, int32_t> TextExtent(const TGdiFont& font, std::string_view text) {
  return font.TextExtent(Utf8ToCp1252(text));
}

// Handles both a changed font and one just appended to the song's table. An n beyond the global
// count adds no entry, and RescaleFontInfo then ignores it.
void UpdateSongFont(int32_t n, const TSongFontInformation& table) {
  if (!GlobalFontList) return;
  if (n == GlobalFontList->Count()) {
    GlobalFontList->Add({});
    if (CurrentPageWriter) CurrentPageWriter->Fonts.Add({});
  }
  RescaleFontInfo(n, table, *GlobalFontList, 1.0);
  if (CurrentPageWriter) {
    while (CurrentPageWriter->Fonts.Count() <= n && n < GlobalFontList->Count()) CurrentPageWriter->Fonts.Add({});
    // The writer's copy is made at the writer's scale, unlike the global one. Its list must reach
    // index n first, which the loop above sees to when the writer has fallen behind.
    RescaleFontInfo(n, table, CurrentPageWriter->Fonts, CurrentPageWriter->Scale);
    // The small number font is derived from font 9, so it is dropped here and DrawNumber makes it
    // again when next needed.
    if (n == 9) CurrentPageWriter->ReducedNumberFont.reset();
  }
}

void BuildGlobalFonts(const TSongFontInformation& table) {
  if (!GlobalFontList) GlobalFontList = new TFontInfoList;
  GlobalMusicFont.reset();
  GlobalReducedMusicFont.reset();
  BuildScaledFonts(table, *GlobalFontList, 1.0, GlobalMusicFont, GlobalReducedMusicFont);
}

// Empties the font list but leaves it allocated, so BuildGlobalFonts can refill it;
// NotationGraphicsDone deletes it.
void FreeGlobalFonts() {
  GlobalMusicFont.reset();
  GlobalReducedMusicFont.reset();
  if (GlobalFontList) GlobalFontList->Clear();
}

// ---- Page writer ----

TPageWriter::TPageWriter() = default;

TPageWriter::~TPageWriter() {
  FreeGdiObjects();
  // Clears the global pointer so that it does not dangle once the current writer is gone. Another
  // writer's registration is left alone.
  if (CurrentPageWriter == this) CurrentPageWriter = nullptr;
}

void TPageWriter::FreeGdiObjects() {
  BlackPen.reset();
  ThickPen.reset();
  MusicFont.reset();
  ReducedMusicFont.reset();
  Fonts.FreeFonts();
  ReducedNumberFont.reset();
}

// Must run before drawing at a new scale: pens, line widths and fonts are all derived from it. It
// also puts the current pen and brush back to black, ending any colour mode.
void TPageWriter::SetScale(const TSongFontInformation& table, double scale) {
  // The layout scale comes from the song file: held to what devices can
  // draw (a scale of 16 at 2400 dpi at most; NaN and negative draw nothing).
  Scale = std::isnan(scale) ? 0 : std::clamp(scale, 0.0, kMaxDeviceScale);
  BlackPen = TGdiPen{TPenStyle::Solid, 1, 0};
  CurrentPen = *BlackPen;
  CurrentBrush = BlackStockBrush();
  constexpr double w[4] = {0.5, 1.0, 2.0, 3.0};
  // Widths of line classes 0 to 3 in pixels: 2, 4, 8 and 12 at scale 4. The minimum of 1 keeps
  // lines visible at small scales, where 0.5 x Scale would round to 0.
  for (int i = 0; i < 4; ++i) LineWidth[i] = std::max(1, RoundEven32(Scale * w[i]));
  // Needs LineWidth[1], so it has to follow the loop.
  ThickPen = TGdiPen{TPenStyle::Solid, LineWidth[1], 0};
  BuildScaledFonts(table, Fonts, Scale, MusicFont, ReducedMusicFont);
  if (ColorCoding) ColorCoding->Rescale(Scale);
}

TGdiPoint TPageWriter::ToDevice(TLayoutPoint p) const { return {Scaled(p.X), Scaled(p.Y)}; }

// Inverse of ToDevice apart from rounding. Below scale 1 a round trip can miss: at 0.5, 3 becomes
// pixel 2, which comes back as 4.
TLayoutPoint TPageWriter::ToLogical(TGdiPoint p) const {
  return {RoundEven32(p.X / Scale), RoundEven32(p.Y / Scale)};
}

int32_t TPageWriter::LengthToLogical(int32_t n) const { return RoundEven32(n / Scale); }

// Takes a double so that fractional DrawShift values are added before the single rounding.
int32_t TPageWriter::Scaled(double v) const { return RoundEven32(v * Scale); }

// The text colour reaches the DC at once, while the pen takes effect when a primitive next selects
// CurrentPen. A mode outside 0 to 3 leaves the present colours in place.
void TPageWriter::SetColorMode(int32_t mode) {
  // Pen, brush and text colour of modes 0 normal, 1 selected, 2 red, 3 yellow.
  struct TMode {
    TGdiPen Pen;
    TGdiBrush Brush;
    TColorRef Text;
  };
  // BlackPen is empty until SetScale has run and again after FreeGdiObjects, hence the stock pen
  // as a fallback.
  const TMode modes[4] = {{BlackPen.value_or(BlackStockPen()), BlackStockBrush(), Rgb(0, 0, 0)},
                          {SelectionPen, SelectionBrush, SelectionColor},
                          {RedPen, BlackStockBrush(), Rgb(255, 0, 0)},
                          {YellowPen, SelectionBrush, Rgb(255, 255, 0)}};
  if (mode < 0 || mode > 3) return;
  CurrentPen = modes[mode].Pen;
  CurrentBrush = modes[mode].Brush;
  if (DC) DC->SetTextColor(modes[mode].Text);
}

void SetWriterColorMode(int32_t mode) {
  if (CurrentPageWriter) CurrentPageWriter->SetColorMode(mode);
}

// Callers check DC first. The pen and brush stay selected afterwards; nothing is restored.
void TPageWriter::SelectCurrent(const TGdiBrush& brush) {
  DC->SelectPen(CurrentPen);
  DC->SelectBrush(brush);
}

// Classes outside 0 to 3 are clamped. Reduced takes three quarters, so 12 pixels become 9, but
// never less than 1.
int32_t TPageWriter::WidthOfClass(int32_t lineClass) const {
  int32_t w = LineWidth[static_cast<size_t>(std::clamp(lineClass, 0, 3))];
  if (Reduced) w = std::max(1, RoundEven32(0.75 * w));
  return w;
}

// The given coordinate is the top or left edge of the line, and the thickness grows down or to the
// right from it. Lines one pixel wide are stroked with the current pen; wider ones are filled
// shapes.
void TPageWriter::DrawThickLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t lineClass) {
  if (!DC) return;
  SelectCurrent(BlackStockBrush());
  int32_t w = WidthOfClass(lineClass);
  const TDrawShift& s = DrawShift;
  if (y1 == y2) {
    // The ends are sorted before the shifts are added, so StartX moves the left end whichever
    // point was passed first. From x 10 to 2 at scale 2 without shift, the line runs from 4 to 20.
    // EndY has no effect here, as EndX has none on a vertical line.
    int32_t X1 = Scaled(std::min(x1, x2) + s.StartX), X2 = Scaled(std::max(x1, x2) + s.EndX);
    int32_t Y = Scaled(y1 + s.StartY);
    if (w != 1) {
      DC->Rectangle(X1, Y, X2, Y + w);
    } else {
      DC->MoveTo(X1, Y);
      DC->LineTo(X2, Y);
    }
  } else if (x1 == x2) {
    int32_t X = Scaled(x1 + s.StartX);
    int32_t Y1 = Scaled(std::min(y1, y2) + s.StartY), Y2 = Scaled(std::max(y1, y2) + s.EndY);
    if (w != 1) {
      DC->Rectangle(X, Y1, X + w, Y2);
    } else {
      DC->MoveTo(X, Y1);
      DC->LineTo(X, Y2);
    }
  } else {
    // A slanted line keeps its points in the order given, so the start shift belongs to the first
    // point. Its thickness w is measured vertically, not across the line.
    int32_t X1 = Scaled(x1 + s.StartX), Y1 = Scaled(y1 + s.StartY);
    int32_t X2 = Scaled(x2 + s.EndX), Y2 = Scaled(y2 + s.EndY);
    if (w != 1) {
      TGdiPoint p[] = {{X1, Y1}, {X1, Y1 + w}, {X2 - 1, Y2 + w}, {X2 - 1, Y2}};
      DC->Polygon(p);
    } else {
      DC->MoveTo(X1, Y1);
      DC->LineTo(X2, Y2);
    }
  }
}

// Each end chooses on its own whether the thickness lies below its point (1) or above it. With t =
// 12, a start at pixel row 40 pointing down spans rows 40 to 51, and an end there pointing up
// spans 29 to 40.
void TPageWriter::DrawBeam(TLayoutPoint p1, TLayoutPoint p2, int32_t startDown, int32_t endDown) {
  if (!DC) return;
  SelectCurrent(BlackStockBrush());
  int32_t t = WidthOfClass(3);
  const TDrawShift& s = DrawShift;
  TGdiPoint P{Scaled(p1.X + s.StartX), Scaled(p1.Y + s.StartY)};
  // Extends the beam to the right edge of a class 0 vertical line standing at p2, since such lines
  // grow to the right from their x.
  TGdiPoint E{Scaled(p2.X + s.EndX) + LineWidth[0] - 1, Scaled(p2.Y + s.EndY)};
  // Corners go round the outline: start top, start bottom, end bottom, end top. Both branches of
  // each choice keep that order; swapping a pair would make the polygon cross itself.
  TGdiPoint q[4];
  if (startDown == 1) {
    q[0] = P;
    q[1] = {P.X, P.Y + t - 1};
  } else {
    q[0] = {P.X, P.Y - (t - 1)};
    q[1] = P;
  }
  if (endDown == 1) {
    q[2] = {E.X, E.Y + t - 1};
    q[3] = E;
  } else {
    q[2] = E;
    q[3] = {E.X, E.Y - (t - 1)};
  }
  DC->Polygon(q);
}

void TPageWriter::DrawBox(const TLayoutRect& rect, const TGdiBrush& brush) {
  if (!DC) return;
  SelectCurrent(brush);
  const TDrawShift& s = DrawShift;
  int32_t l = Scaled(rect.Left + s.StartX), t = Scaled(rect.Top + s.StartY);
  int32_t r = Scaled(rect.Right + s.EndX), b = Scaled(rect.Bottom + s.EndY);
  // Tests the rounded pixel height, not the layout height: at scale 0.5, top 10 and bottom 12
  // become rows 5 and 6 and give a line.
  if (b - t == 1) {
    DC->MoveTo(l, t);
    DC->LineTo(r, t);
  } else {
    DC->Rectangle(l, t, r, b);
  }
}

// Kind 0 is a rectangle, 1 a rounded one, 2 an ellipse; others draw nothing. DrawShift does not
// apply here.
void TPageWriter::DrawFrame(int32_t kind, const TLayoutRect& rect, const TGdiBrush& brush) {
  if (!DC) return;
  int32_t l = Scaled(rect.Left), t = Scaled(rect.Top), r = Scaled(rect.Right), b = Scaled(rect.Bottom);
  DC->SelectPen(CurrentPen);
  TGdiBrush old = DC->SelectBrush(brush);
  switch (kind) {
    case 0:
      DC->Rectangle(l, t, r, b);
      break;
    case 1: {
      // The corner size is a quarter of the shorter side: 10 for a frame of 80 by 40 pixels.
      int32_t c = std::min(r - l, b - t) / 4;
      DC->RoundRect(l, t, r, b, c, c);
      break;
    }
    case 2:
      DC->Ellipse(l, t, r, b);
      break;
    default:
      break;
  }
  DC->SelectBrush(old);
}

// Fills with whatever brush the DC holds, so a caller wanting a particular fill selects it
// beforehand.
void TPageWriter::DrawPolygon(const TLayoutPoint* points, int32_t n) {
  if (!DC || n <= 0) return;
  std::vector<TGdiPoint> p(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) p[static_cast<size_t>(i)] = ToDevice(points[i]);
  DC->SelectPen(CurrentPen);
  DC->Polygon(p);
}

// n counts segments, not points: the array must hold n + 1 entries. The pen is the one already
// selected in the DC.
void TPageWriter::DrawPolyline(const TLayoutPoint* points, int32_t n) {
  if (!DC || n < 0) return;
  std::vector<TGdiPoint> p(static_cast<size_t>(n) + 1);
  for (int32_t i = 0; i <= n; ++i) p[static_cast<size_t>(i)] = ToDevice(points[i]);
  DC->Polyline(p);
}

// Outline only, in the current colour. The old brush is put back, but the current pen stays
// selected.
void TPageWriter::DrawEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!DC) return;
  const TDrawShift& s = DrawShift;
  DC->SelectPen(CurrentPen);
  TGdiBrush old = DC->SelectBrush(HollowStockBrush());
  DC->Ellipse(Scaled(left + s.StartX), Scaled(top + s.StartY), Scaled(right + s.EndX), Scaled(bottom + s.EndY));
  DC->SelectBrush(old);
}

void TPageWriter::DrawEllipseBlack(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!DC) return;
  const TDrawShift& s = DrawShift;
  TGdiPen oldPen = DC->SelectPen(BlackPen.value_or(BlackStockPen()));
  TGdiBrush old = DC->SelectBrush(HollowStockBrush());
  DC->Ellipse(Scaled(left + s.StartX), Scaled(top + s.StartY), Scaled(right + s.EndX), Scaled(bottom + s.EndY));
  DC->SelectBrush(old);
  DC->SelectPen(oldPen);
}

// A ring 4 units across in the current colour inside one 6 units across that stays black in every
// colour mode.
void DrawSelectionHandle(int32_t x, int32_t y) {
  if (!CurrentPageWriter) return;
  CurrentPageWriter->DrawEllipse(x - 2, y - 2, x + 2, y + 2);
  CurrentPageWriter->DrawEllipseBlack(x - 3, y - 3, x + 3, y + 3);
}

// The arc is part of an ellipse centred on height y, cut off where the rays from its centre
// through the two last points meet it. Inset and cut move those points and so shorten the arc.
void TPageWriter::DrawArc(int32_t x1, int32_t y, int32_t x2, int32_t halfHeight, int32_t inset, int32_t cut,
                          int32_t direction) {
  if (!DC) return;
  int32_t X1 = Scaled(x1), Y = Scaled(y), X2 = Scaled(x2), H = Scaled(halfHeight);
  int32_t I = Scaled(inset), C = Scaled(cut);
  TGdiPen oldPen = DC->SelectPen(ThickPen.value_or(BlackStockPen()));
  TGdiBrush oldBrush = DC->SelectBrush(HollowStockBrush());
  int32_t oldDir = DC->SetArcDirection(AD_COUNTERCLOCKWISE);
  // Counterclockwise from the upper right point to the upper left one passes over the top; the
  // other branch goes from lower left to lower right under the bottom. Swapping the points would
  // draw the rest of the ellipse instead.
  if (direction == 1) {
    DC->Arc(X1, Y - H, X2, Y + H, X2 - I, Y - C, X1 + I, Y - C);
  } else {
    DC->Arc(X1, Y - H, X2, Y + H, X1 + I, Y + C, X2 - I, Y + C);
  }
  DC->SetArcDirection(oldDir);
  DC->SelectBrush(oldBrush);
  DC->SelectPen(oldPen);
}

void TPageWriter::DrawText(int32_t x, int32_t y, int32_t alignment, int32_t fontIndex, std::string_view text) {
  if (!DC) return;
  // Without fonts there is nothing to draw with; an index below 0 counts as 0.
  if (Fonts.Count() > 0) {
    int32_t n = std::clamp(fontIndex, 0, Fonts.Count() - 1);
    const TFontInfo& info = Fonts.FontInfo(n);
    if (info.Font) {
      DC->SelectFont(info.Font);
      DC->SetTextAlign((alignment == 1 ? TA_CENTER : alignment == 3 ? TA_RIGHT : TA_LEFT) | TA_TOP);
      DC->TextOut(Scaled(x), Scaled(y) - info.InternalLeading, Utf8ToCp1252(text));
    }
  }
  ResetTextMode();
}

// Uses font 9, or the last font when there are fewer, centred on x.
void TPageWriter::DrawNumber(int32_t x, int32_t y, bool small, std::string_view text) {
  if (!DC) return;
  if (Fonts.Count() > 0) {
    const TFontInfo& info = Fonts.FontInfo(std::min(9, Fonts.Count() - 1));
    if (info.Font) {
      TGdiFontRef font = info.Font;
      int32_t leading = info.InternalLeading;
      if (small) {
        // Made on first use and kept. Height and leading both shrink to two thirds, so a height of
        // 30 becomes 20 and the digits' top stays near y.
        if (!ReducedNumberFont) {
          TGdiFontSpec spec = info.Font->Spec;
          spec.Height = RoundEven32(spec.Height * 2.0 / 3.0);
          ReducedNumberFont = CreateGdiFont(spec);
        }
        font = ReducedNumberFont;
        leading = RoundEven32(leading * 2.0 / 3.0);
      }
      DC->SelectFont(font);
      DC->SetTextAlign(TA_CENTER | TA_TOP);
      DC->TextOut(Scaled(x), Scaled(y) - leading, Utf8ToCp1252(text));
    }
  }
  ResetTextMode();
}

// Also needed after Reduced changes: DrawGlyph follows the flag for its offsets, but draws in the
// font selected here.
void TPageWriter::ResetTextMode() {
  if (!DC) return;
  DC->SetTextAlign(TA_BASELINE | TA_LEFT);
  DC->SelectFont(Reduced ? ReducedMusicFont : MusicFont);
}

// A missing symbol or one with code 0 draws nothing. DrawShift moves the glyph sideways only.
void TPageWriter::DrawGlyph(int32_t x, int32_t y, uint16_t symbol) {
  if (!DC || !FontRefs) return;
  const TFontRef* r = FontRefs->Symbol(symbol);
  if (!r || r->Code == 0) return;
  char ch = static_cast<char>(r->Code & 0xFF);
  int32_t X, Y;
  if (Reduced) {
    // Reduced shrinks the glyph's own offsets but not its position x. With x 100, OffsetX 10,
    // Width 2, scale 2 and no shift, X is 2 x (100 + 8 x 0.75) = 212, against 216 at normal size.
    X = RoundEven32(Scale * (DrawShift.StartX + (r->OffsetX - r->Width) * 0.75 + x));
    Y = RoundEven32(Scale * (y + 0.75 * r->OffsetY));
  } else {
    X = RoundEven32((x + r->OffsetX - r->Width + DrawShift.StartX) * Scale);
    Y = RoundEven32((y + r->OffsetY) * Scale);
  }
  DC->TextOut(X, Y, std::string_view(&ch, 1));
}

// Works in the pixels of the given DC, without Scale, Reduced or DrawShift, and in whatever font
// that DC holds. It also subtracts the symbol's reference point, which GlyphOffset answers
// separately.
void DrawGlyphAt(TGdiDc& dc, int32_t x, int32_t y, uint16_t symbol) {
  if (!FontRefs) return;
  const TFontRef* r = FontRefs->Symbol(symbol);
  if (!r || r->Code == 0) return;
  char ch = static_cast<char>(r->Code & 0xFF);
  dc.TextOut(x + r->OffsetX - RoundEven32(r->Width + r->RefX), y + r->OffsetY - RoundEven32(r->RefY),
             std::string_view(&ch, 1));
}

TGdiPoint GlyphOffset(uint16_t symbol) {
  const TFontRef* r = FontRefs ? FontRefs->Symbol(symbol) : nullptr;
  if (!r || r->Code == 0) return {0, 0};
  return {RoundEven32(r->RefX), RoundEven32(r->RefY)};
}

// Moves the shape in layout units, so it is scaled once, together with its position.
void TPageWriter::PolygonAt(std::span<const TLayoutPoint> shape, int32_t x, int32_t y) {
  std::vector<TLayoutPoint> p(shape.begin(), shape.end());
  for (auto& q : p) q = {q.X + x, q.Y + y};
  DrawPolygon(p.data(), static_cast<int32_t>(p.size()));
}

namespace {
// Rounds to whole layout units, so proportions shift slightly: an edge from (4, 1) to (4, 3)
// becomes (3, 1) to (3, 2), half as high rather than three quarters.
std::array<TLayoutPoint, 4> Shrunk(std::array<TLayoutPoint, 4> p) {
  for (auto& q : p) q = {RoundEven32(q.X * 0.75), RoundEven32(q.Y * 0.75)};
  return p;
}
std::array<TLayoutPoint, 4> Moved(std::array<TLayoutPoint, 4> p, int32_t dx, int32_t dy) {
  for (auto& q : p) q = {q.X + dx, q.Y + dy};
  return p;
}
}  // namespace

// A slash rising to the right; note values 1 and 2 get a second slash and two joining bars, which
// leave the middle open.
void TPageWriter::DrawBlockHead(int32_t noteValue, int32_t x, int32_t y) {
  std::array<TLayoutPoint, 4> slash{{{-4, 4}, {-2, 4}, {6, -4}, {4, -4}}};
  bool hollow = noteValue <= 2;
  if (!Reduced) {
    PolygonAt(slash, x, y);
    if (hollow) {
      std::array<TLayoutPoint, 4> bar{{{-2, 4}, {4, 4}, {4, 3}, {-2, 3}}};
      // The second slash stands 6 units to the right. The bottom bar spans x -2 to 4, between the
      // slashes' bottom right corners; moved by (6, -7) it spans 4 to 10 at y -4 to -3, between
      // their top right corners.
      PolygonAt(Moved(slash, 6, 0), x, y);
      PolygonAt(bar, x, y);
      PolygonAt(Moved(bar, 6, -7), x, y);
    }
    return;
  }
  std::array<TLayoutPoint, 4> s = Shrunk(slash);
  PolygonAt(s, x, y);
  if (hollow) {
    std::array<TLayoutPoint, 4> s2 = Moved(s, 4, 0);
    PolygonAt(s2, x, y);
    // Bottom right corners (index 1) and top left corners (index 3) joined
    // by 1-unit-high bars, as the normal head's bars join its slashes.
    TLayoutPoint b1 = s[1], b2 = s2[1], t1 = s[3], t2 = s2[3];
    std::array<TLayoutPoint, 4> bottom{{b1, b2, {b2.X, b2.Y - 1}, {b1.X, b1.Y - 1}}};
    std::array<TLayoutPoint, 4> top{{t1, t2, {t2.X, t2.Y + 1}, {t1.X, t1.Y + 1}}};
    PolygonAt(bottom, x, y);
    PolygonAt(top, x, y);
  }
}

// A slanted stroke 8 units wide and 2 high at each end, centred on (x, y): up to the right when
// rising is not 0, otherwise down.
void TPageWriter::DrawFlagShape(int32_t x, int32_t y, int32_t rising) {
  std::array<TLayoutPoint, 4> p = rising != 0 ? std::array<TLayoutPoint, 4>{{{-4, 1}, {-4, 3}, {4, -1}, {4, -3}}}
                                              : std::array<TLayoutPoint, 4>{{{4, 1}, {-4, -3}, {-4, -1}, {4, 3}}};
  if (Reduced) p = Shrunk(p);
  PolygonAt(p, x, y);
}

// ---- Start and end ----

std::unique_ptr<TFontRefList> LoadFontRefList(std::string* problem) {
  return LoadFontRefListFrom(GetProgramDir() / "mustoson.dta", problem);
}

// Fonts are registered before the check for the music face below. The old table is deleted first,
// so a repeated start does not leak it, and the global pointer then owns the new one.
std::string NotationGraphicsInit() {
  std::string problem;
  const std::filesystem::path fonts = GetProgramDir() / "fonts";
  RegisterFontFolder(fonts);
  delete FontRefs;
  FontRefs = LoadFontRefList(&problem).release();
  // Without the music font every clef, head and rest is missing from the
  // score: say which font and where it was looked for.
  if (!IsFaceRegistered("Quorvelle B")) {
    // Keeps a message from loading the symbol table and puts this one on a line of its own.
    if (!problem.empty()) problem += "\n";
    problem += "The music font \"Quorvelle B\" could not be loaded from " + fonts.string() +
               "; the score is drawn without its music signs.";
  }
  if (!GlobalFontList) GlobalFontList = new TFontInfoList;
  // The music fonts stay empty until BuildGlobalFonts runs with a song's font table.
  GlobalMusicFont.reset();
  GlobalReducedMusicFont.reset();
  return problem;
}

// FreeGlobalFonts uses the list, so it must come before the delete. The pointers go back to null,
// which glyph drawing and UpdateSongFont check, and a later start can set them again.
void NotationGraphicsDone() {
  FreeGlobalFonts();
  delete GlobalFontList;
  GlobalFontList = nullptr;
  delete FontRefs;
  FontRefs = nullptr;
}

}  // namespace quor
