// Shared set-up of the layout tests: the program's fonts, the symbol table
// of the build's program folder, a song font table like a new song's, and a
// page writer drawing on an image with a draw log attached.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "layout/FontRefs.h"
#include "layout/NotationGraphics.h"
#include "layout/Sequence_C2.h"
#include "song/SongFonts.h"
#include "support/TestFonts.h"

namespace quor::test {

// Thirteen kinds in "Arial" at the heights a new song gives them.
inline TSongFontInformation DefaultFontTable() {
  TSongFontInformation t;
  t.PredefinedCount = 10;
  const int32_t heights[13] = {15, 35, 18, 15, 15, 18, 18, 18, 15, 15, 15, 18, 22};
  const std::string arial = "Arial";
  for (int32_t h : heights) {
    TSongFontRec r;
    InitSongFontRec(h, &arial, r.LogFont);
    t.FontTable.push_back(r);
  }
  return t;
}

// A song laid out without notes: its staff formatter adds nothing.
class TUnformattedSong : public Museq_C2 {
 public:
  void FormatStaff(int32_t, int32_t) override {}
};

// The song fonts at scale 1 from a table, freed again with the scope (also
// when a test stops early: fonts must not outlive the application).
struct TGlobalFontsScope {
  explicit TGlobalFontsScope(const TSongFontInformation& table) { BuildGlobalFonts(table); }
  ~TGlobalFontsScope() { FreeGlobalFonts(); }
  TGlobalFontsScope(const TGlobalFontsScope&) = delete;
  TGlobalFontsScope& operator=(const TGlobalFontsScope&) = delete;
};

class LayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseProgramFonts();
    if (!FontRefs) NotationGraphicsInit();
  }
};

// A writer on a white image, current while it lives.
struct TWriterCanvas {
  QImage Image;
  QPainter Painter;
  TGdiDc Dc;
  TGdiDrawLog Log;
  TPageWriter Writer;
  TSongFontInformation Table = DefaultFontTable();

  explicit TWriterCanvas(double scale = 1.0, int w = 200, int h = 120)
      : Image(w, h, QImage::Format_RGB32), Painter((Image.fill(Qt::white), &Image)), Dc(&Painter) {
    Dc.AttachLog(&Log);
    Dc.SetBkMode(TRANSPARENT);
    Writer.DC = &Dc;
    Writer.FreeGdiObjects();
    Writer.SetScale(Table, scale);
    Writer.ResetTextMode();
    CurrentPageWriter = &Writer;
  }
  ~TWriterCanvas() {
    if (CurrentPageWriter == &Writer) CurrentPageWriter = nullptr;
  }
  const QImage& Done() {
    if (Painter.isActive()) Painter.end();
    return Image;
  }
  // Non-white pixels and their box (ends the painting).
  int Ink(QRect* box = nullptr) {
    const QImage& img = Done();
    int n = 0;
    QRect b;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        if (img.pixel(x, y) != qRgb(255, 255, 255)) {
          ++n;
          b |= QRect(x, y, 1, 1);
        }
      }
    }
    if (box) *box = b;
    return n;
  }
};

// What a writer's draw log shows: music symbols (the symbol table's codes
// are the symbol numbers), texts in other fonts, and one-pixel lines.
struct TDrawnGlyph {
  int32_t X, Y, Symbol;
  bool Small;
  bool operator==(const TDrawnGlyph&) const = default;
};
inline std::vector<TDrawnGlyph> DrawnGlyphs(const TWriterCanvas& c) {
  std::vector<TDrawnGlyph> g;
  for (const TGdiLogEntry* e : c.Log.Of("TextOut")) {
    const bool small = e->Font == c.Writer.ReducedMusicFont;
    if ((e->Font == c.Writer.MusicFont || small) && e->Text.size() == 1)
      g.push_back({e->Args[0], e->Args[1], static_cast<uint8_t>(e->Text[0]), small});
  }
  return g;
}
struct TDrawnText {
  int32_t X, Y;
  std::string Text;
  TGdiFontRef Font;
};
inline std::vector<TDrawnText> DrawnTexts(const TWriterCanvas& c) {
  std::vector<TDrawnText> t;
  for (const TGdiLogEntry* e : c.Log.Of("TextOut"))
    if (e->Font != c.Writer.MusicFont && e->Font != c.Writer.ReducedMusicFont)
      t.push_back({e->Args[0], e->Args[1], e->Text, e->Font});
  return t;
}
inline std::vector<std::array<int32_t, 4>> DrawnLines(const TWriterCanvas& c) {
  std::vector<std::array<int32_t, 4>> l;
  TGdiPoint at;
  for (const TGdiLogEntry& e : c.Log.Entries) {
    if (e.Op == "MoveTo") at = {e.Args[0], e.Args[1]};
    if (e.Op == "LineTo") {
      l.push_back({at.X, at.Y, e.Args[0], e.Args[1]});
      at = {e.Args[0], e.Args[1]};
    }
  }
  return l;
}

}  // namespace quor::test
