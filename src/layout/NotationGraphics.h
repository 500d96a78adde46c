// The score's drawing device: the page writer maps layout units to device
// pixels, owns the pens and fonts made for its scale, a colour mode for
// selected objects and a cue-size mode, and draws the primitives every score
// graphic is made of (thick lines, beams, boxes, frames, polygons, ellipses,
// arcs, texts, numbers and music symbols). Also the output page's geometry,
// the song fonts at scale 1 that layout measures with, and the music symbol
// table. Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Gdi.h"

class QPagedPaintDevice;

namespace quor {

class TSongFontInformation;
struct TSongFontRec;
struct TLogFontA;
class TFontRefList;

struct TLayoutPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TLayoutPoint&) const = default;
};
struct TLayoutRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Geometry of the output page, inches and device pixels per inch.
struct TPageGeometry {
  double PrintableWidth = 0, PrintableHeight = 0;
  int32_t DpiX = 0, DpiY = 0;
  double PhysicalWidth = 0, PhysicalHeight = 0;
  double OffsetX = 0, OffsetY = 0;
  // Where the device's (0, 0) lies on the paper, inches from its corner: a
  // printer's printable area, the paper's corner on a full-page device.
  double DeviceOriginX = 0, DeviceOriginY = 0;
  bool operator==(const TPageGeometry&) const = default;
};
inline TPageGeometry PageGeometry;

void SetDefaultPageGeometry();
// From a printer or PDF device: its paint and full page rectangles and its
// resolution.
void ReadPageGeometry(QPagedPaintDevice& device);
// The window origin that puts the page where the screen shows it on the
// paper (OffsetX, OffsetY from the corner) on a device whose (0, 0) lies
// at the device origin.
TGdiPoint PrinterOriginOffset();
// Layout units per inch; a layout scale that is not positive and finite
// counts as 1.
double UnitsPerInch(double layoutScale);

// Shifts some primitives add to their first and second point while a caller
// has set them around one drawing call.
struct TDrawShift {
  double StartX = 0, StartY = 0, EndX = 0, EndY = 0;
};
inline TDrawShift DrawShift;

// Colour coding by pitch (layout/ColourCoding.h); its resources are made by
// the page writer on first use.
class TColorcodingstuff;
inline uint8_t ColorCodingOn = 0;

// A song font made at a scale.
struct TFontInfo {
  TGdiFontRef Font;  // none after FreeGdiObjects
  int32_t InternalLeading = 0;
  int32_t AveCharWidth = 0;
};

class TFontInfoList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TFontInfo& FontInfo(int32_t n) { return items_.at(static_cast<size_t>(n)); }
  const TFontInfo& FontInfo(int32_t n) const { return items_.at(static_cast<size_t>(n)); }
  void Clear() { items_.clear(); }
  void Add(TFontInfo info) { items_.push_back(std::move(info)); }
  // Frees every entry's font; the entries stay.
  void FreeFonts();

 private:
  std::vector<TFontInfo> items_;
};

// The font spec of a logical font at a scale: height round(height x scale).
TGdiFontSpec FontSpecOf(const TLogFontA& font, double scale);
// Internal leading and average character width.
void GetFontMetrics(const TGdiFont& font, int32_t& internalLeading, int32_t& aveCharWidth);
TGdiFontRef CreateMusicFont(double scale);
// Rebuilds list from the table at scale; answers the music fonts at scale
// and at 0.75 x scale.
void BuildScaledFonts(const TSongFontInformation& table, TFontInfoList& list, double scale,
                      TGdiFontRef& musicFont, TGdiFontRef& reducedMusicFont);
void RescaleFontInfo(int32_t n, const TSongFontInformation& table, TFontInfoList& list, double scale);
// Width and height of a UTF-8 text (drawn as Windows-1252) in a font.
std::pair<int32_t, int32_t> TextExtent(const TGdiFont& font, std::string_view text);

inline const TColorRef SelectionColor = Rgb(0, 255, 0);
inline const TGdiPen SelectionPen{TPenStyle::Solid, 1, Rgb(0, 255, 0)};
inline const TGdiPen RedPen{TPenStyle::Solid, 1, Rgb(255, 0, 0)};
inline const TGdiPen YellowPen{TPenStyle::Solid, 1, Rgb(255, 255, 0)};
inline const TGdiBrush SelectionBrush{TBrushStyle::Solid, Rgb(0, 255, 0)};

// The largest device pixels per layout unit a page writer draws with.
inline constexpr double kMaxDeviceScale = 16.0 * 2400 / 96;

class TPageWriter {
 public:
  TPageWriter();
  virtual ~TPageWriter();
  TPageWriter(const TPageWriter&) = delete;
  TPageWriter& operator=(const TPageWriter&) = delete;

  TGdiDc* DC = nullptr;
  TGdiDc* SavedDC = nullptr;
  double Scale = 1.0;
  std::optional<TGdiPen> BlackPen;
  std::optional<TGdiPen> ThickPen;
  TGdiPen CurrentPen = BlackStockPen();
  TGdiBrush CurrentBrush = BlackStockBrush();
  std::array<int32_t, 4> LineWidth{1, 1, 1, 1};
  TFontInfoList Fonts;
  TGdiFontRef ReducedNumberFont;
  TGdiFontRef MusicFont;
  TGdiFontRef ReducedMusicFont;
  uint8_t Reduced = 0;
  std::unique_ptr<TColorcodingstuff> ColorCoding;

  void FreeGdiObjects();
  void SetScale(const TSongFontInformation& table, double scale);
  void SaveHandle() { SavedDC = DC; }
  void RestoreHandle() { DC = SavedDC; }

  TGdiPoint ToDevice(TLayoutPoint p) const;
  TLayoutPoint ToLogical(TGdiPoint p) const;
  int32_t LengthToLogical(int32_t n) const;

  virtual void SetColorMode(int32_t mode);

  void DrawThickLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t lineClass);
  void DrawBeam(TLayoutPoint p1, TLayoutPoint p2, int32_t startDown, int32_t endDown);
  void DrawBox(const TLayoutRect& rect, const TGdiBrush& brush);
  void DrawFrame(int32_t kind, const TLayoutRect& rect, const TGdiBrush& brush);
  void DrawPolygon(const TLayoutPoint* points, int32_t n);
  // n + 1 points.
  void DrawPolyline(const TLayoutPoint* points, int32_t n);
  void DrawEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void DrawEllipseBlack(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void DrawArc(int32_t x1, int32_t y, int32_t x2, int32_t halfHeight, int32_t inset, int32_t cut, int32_t direction);
  // Alignment 1 centred, 3 right, else left; y is the top of the letters.
  void DrawText(int32_t x, int32_t y, int32_t alignment, int32_t fontIndex, std::string_view text);
  void DrawNumber(int32_t x, int32_t y, bool small, std::string_view text);
  void ResetTextMode();
  void DrawGlyph(int32_t x, int32_t y, uint16_t symbol);
  void DrawBlockHead(int32_t noteValue, int32_t x, int32_t y);
  void DrawFlagShape(int32_t x, int32_t y, int32_t rising);
  // Colour coding (ColourCoding.cpp): a note head of note value value
  // coloured by pitch (selected while the selection pen is current), and a
  // chord band over rect in the colour of pitch class pitch.
  void DrawColorHead(int32_t value, int32_t pitch, double x, double y);
  void DrawColorBox(const TLayoutRect& rect, int32_t pitch, bool leftLine, bool rightLine);

  // Curves and styled lines (Curves.cpp).
  // Style 0 straight, 1 dashed, 2 wave, others no line; arrow 1 at the
  // start, 2 at the end, else none.
  void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t style, int32_t arrow);
  // A manual slur: start, two control points and end, kept inside the x
  // range clipLeft..clipRight; thicker in the middle.
  void DrawSlur(TLayoutPoint p0, TLayoutPoint p1, TLayoutPoint p3, TLayoutPoint p4, int32_t clipLeft,
                int32_t clipRight);
  // A tie or dynamic slur as an elliptic arc; direction 1 bulges upwards
  // for a left-to-right chord. Coincident ends draw nothing.
  void DrawTie(TLayoutPoint p1, TLayoutPoint p2, double curvature, int32_t direction);
  // The curved end of a staff-group bracket.
  void DrawBracketHook(bool up, int32_t x, int32_t y);

  int32_t Scaled(double v) const;

 private:
  void SelectCurrent(const TGdiBrush& brush);
  void PolygonAt(std::span<const TLayoutPoint> shape, int32_t x, int32_t y);
  int32_t WidthOfClass(int32_t lineClass) const;
};

inline TPageWriter* CurrentPageWriter = nullptr;
void SetWriterColorMode(int32_t mode);
void DrawSelectionHandle(int32_t x, int32_t y);

// The song fonts at scale 1 (what layout measures with) and their music fonts.
inline TFontInfoList* GlobalFontList = nullptr;
inline TGdiFontRef GlobalMusicFont;
inline TGdiFontRef GlobalReducedMusicFont;
// Song font n changed: rebuilds it in the global list and in the current
// writer (appending an entry when n is the count).
void UpdateSongFont(int32_t n, const TSongFontInformation& table);
void BuildGlobalFonts(const TSongFontInformation& table);
void FreeGlobalFonts();

// The music symbol table.
inline TFontRefList* FontRefs = nullptr;
void DrawGlyphAt(TGdiDc& dc, int32_t x, int32_t y, uint16_t symbol);
TGdiPoint GlyphOffset(uint16_t symbol);

// Start and end of the module: the symbol table from the program folder,
// the program's fonts registered, the global font list. The start answers
// what went wrong with the symbol table ("" when nothing), for the start-up
// to show once.
std::string NotationGraphicsInit();
void NotationGraphicsDone();

}  // namespace quor
