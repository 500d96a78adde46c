// Shared set-up of the score-drawing benchmarks: a GUI application on the
// offscreen platform with the program's fonts and symbol table, and a page
// writer on an A4-sized image at a resolution.
#pragma once
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

#include "base/Folders.h"
#include "layout/NotationGraphics.h"
#include "song/SongFonts.h"

namespace quor::bench {

inline QGuiApplication*& LayoutApplication() {
  static QGuiApplication* app = nullptr;
  return app;
}

inline void EnsureLayoutSetUp() {
  if (LayoutApplication()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("FONTCONFIG_FILE", (GetProgramDir() / "fonts" / "fonts.conf").c_str(), 1);
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  LayoutApplication() = new QGuiApplication(argc, argv);
  NotationGraphicsInit();
}

// The program's fonts go before the application and Qt's font engine do;
// freed after them, at exit, they would reach into a font engine already
// gone.
inline void TearDownLayout() {
  if (!LayoutApplication()) return;
  NotationGraphicsDone();
  delete LayoutApplication();
  LayoutApplication() = nullptr;
}

// A writer on an A4-sized image at dpi, with the song fonts of table;
// current while it lives.
struct TBenchCanvas {
  QImage Image;
  QPainter Painter;
  TGdiDc Dc;
  TPageWriter Writer;
  TBenchCanvas(int dpi, const TSongFontInformation& table)
      : Image(static_cast<int>(8.27 * dpi), static_cast<int>(11.69 * dpi), QImage::Format_RGB32),
        Painter((Image.fill(Qt::white), &Image)),
        Dc(&Painter) {
    Dc.SetBkMode(TRANSPARENT);
    Writer.DC = &Dc;
    Writer.SetScale(table, dpi / 96.0);
    Writer.ResetTextMode();
    CurrentPageWriter = &Writer;
  }
  ~TBenchCanvas() {
    if (CurrentPageWriter == &Writer) CurrentPageWriter = nullptr;
  }
};

}  // namespace quor::bench
