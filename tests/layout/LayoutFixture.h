// Shared set-up of the layout tests: the program's fonts, the symbol table
// of the build's program folder, a song font table like a new song's, and a
// page writer drawing on an image with a draw log attached.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <memory>
#include <string>

#include "layout/FontRefs.h"
#include "layout/NotationGraphics.h"
#include "layout/Sequence_C.h"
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

}  // namespace quor::test
