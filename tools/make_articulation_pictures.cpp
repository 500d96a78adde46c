// make_articulation_pictures <program folder> <output folder>
// Draws the pictures of the properties window's ten articulations from the
// music font's articulation signs: Artic1.png .. Artic10.png (staccato,
// tenuto, accent, marcato, fermata, open, stopped, trill, turn, mordent).
// Run by hand after changing the font; the pictures are kept in the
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

struct TSign {
  uint16_t Glyph;
  int32_t Left, Top, Right, Bottom;  // the ink around the glyph's origin, layout units
};
// The signs of articulations 1..10 and their ink boxes (the symbol table's fits).
constexpr TSign kSigns[10] = {{66, -2, -3, 4, 3},  {67, -6, -2, 6, 3},  {65, -7, -5, 8, 6},  {48, -3, -6, 3, 1},
                              {73, -5, 0, 5, 13},  {15, -3, 0, 3, 6},   {16, -5, -1, 5, 7},  {74, -5, -2, 5, 11},
                              {75, -5, -2, 6, 11}, {4, -5, -1, 5, 10}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_articulation_pictures <program folder> <output folder>\n");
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
  const double scale = 1.4;
  const int size = 26;
  for (int32_t i = 0; i < 10; ++i) {
    const TSign& s = kSigns[i];
    QImage image(size, size, QImage::Format_ARGB32);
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
      const double centre = size / 2.0 / scale;
      w.DrawGlyph(static_cast<int32_t>(centre - (s.Left + s.Right) / 2.0),
                  static_cast<int32_t>(centre - (s.Top + s.Bottom) / 2.0), s.Glyph);
    }
    const std::filesystem::path out = std::filesystem::path(argv[2]) / ("Artic" + std::to_string(i + 1) + ".png");
    if (!image.save(QString::fromStdString(out.string()))) {
      std::fprintf(stderr, "cannot write %s\n", out.string().c_str());
      return 1;
    }
  }
  NotationGraphicsDone();
  return 0;
}
