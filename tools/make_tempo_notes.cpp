// make_tempo_notes <program folder> <output folder>
// Draws the note pictures of the tempo dialogs from the music font (the
// program folder's fonts and symbol table): Tempo1700..1707.png and
// Tempo1800..1807.png, eighth, quarter, half and whole, then the same
// dotted. Run by hand after changing the font; the pictures are kept in the
// repository (data/rtBitmaps).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/Folders.h"
#include "layout/NotationGraphics.h"
#include "platform/Gdi.h"

using namespace quor;

namespace {

// One note with an upward stem, its head at (x, y) in layout units.
void DrawNote(TPageWriter& w, int32_t column, bool dotted, int32_t x, int32_t y) {
  const uint16_t head = column == 3 ? 142 : column == 2 ? 10 : 11;
  w.DrawGlyph(column == 3 ? x - 4 : x, y, head);
  if (column < 3) {
    w.DC->SelectPen({TPenStyle::Solid, static_cast<int32_t>(w.Scale * 0.8), 0});
    const TGdiPoint a = w.ToDevice({x + 3, y}), b = w.ToDevice({x + 3, y - 20});
    w.DC->MoveTo(a.X, a.Y);
    w.DC->LineTo(b.X, b.Y);
    if (column == 0) w.DrawGlyph(x + 3, y - 20, 29);
  }
  if (dotted) w.DrawGlyph(column == 3 ? x + 9 : x + 6, y, 9);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_tempo_notes <program folder> <output folder>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  qputenv(kProgramDirVariable, argv[1]);
  InitFolders();
  const std::string problem = NotationGraphicsInit();
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const double scale = 1.6;
  for (int32_t first : {1700, 1800})
    for (int32_t i = 0; i < 8; ++i) {
      QImage image(40, 44, QImage::Format_ARGB32);
      image.fill(Qt::transparent);
      {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        TGdiDc dc(&painter);
        TPageWriter w;
        w.DC = &dc;
        w.Scale = scale;
        w.MusicFont = CreateMusicFont(scale);
        dc.SelectFont(w.MusicFont);
        dc.SetTextAlign(TA_BASELINE);
        dc.SetBkMode(TRANSPARENT);
        DrawNote(w, i % 4, i >= 4, 10, 22);
      }
      const std::filesystem::path out =
          std::filesystem::path(argv[2]) / ("Tempo" + std::to_string(first + i) + ".png");
      if (!image.save(QString::fromStdString(out.string()))) {
        std::fprintf(stderr, "cannot write %s\n", out.string().c_str());
        return 1;
      }
    }
  NotationGraphicsDone();
  return 0;
}
