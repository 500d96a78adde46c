/*
 * Keeps the loaded cursors, beat images and small font in one heap record reached through
 * Loaded(), and answers requests for them from it. StartWidgets fills a record of its own and
 * moves it into place when complete, so the accessors meet either none or a whole one. With none,
 * before StartWidgets or after StopWidgets, they give the arrow cursor, a null pixmap or a newly
 * made font. The two bitmap loaders do not use the record: they look up their file at each call.
 * Pixmaps and cursors need the application object, so StartWidgets has to run after it is made.
 */
#include "widgets/Resources.h"

#include <QGuiApplication>

#include <array>
#include <filesystem>
#include <memory>

#include "base/Folders.h"
#include "base/Messages.h"
#include "widgets/ScrollBarStyle.h"
#include "widgets/VirtualKeys.h"

namespace quor {

namespace {

struct TCursorDef {
  const char* Name;
  int X, Y;  // hot spot in the 32 x 32 image
};
// In the order of TProgramCursorIndex, which starts at 1: cursor i is entry i - 1, so crNoteCursor
// (12) is entry 11 with its hot spot at 12, 24. An entry too few would leave a null Name, from
// which StartWidgets builds a std::string.
constexpr std::array<TCursorDef, kProgramCursorCount> kCursors = {{
    {"crCircledSpot", 15, 15},
    {"crStraightArrow", 15, 1},
    {"crSoundInspect", 2, 2},
    {"crScissor1", 16, 16},
    {"crScissor2", 16, 16},
    {"crSideToSide", 15, 15},
    {"crUpDown", 15, 15},
    {"crFrontMove", 15, 15},
    {"crEndMove", 15, 15},
    {"crMoveAllDir", 15, 15},
    {"crBullsEye", 15, 15},
    {"crNoteCursor", 12, 24},
    {"crNoteNoNote", 12, 24},
    {"crDrawBrace", 4, 4},
    {"crDrawBracket", 4, 4},
    {"crDrawBarline", 4, 4},
    {"crRest", 15, 15},
}};

constexpr const char* kBeatImages[4] = {"BeatDotNormal.bmp", "BeatDotHighLight.bmp", "SubdivNormal.bmp",
                                        "SubdivHighLight.bmp"};

struct TResources {
  std::array<QCursor, kProgramCursorCount> Cursors;
  std::array<QPixmap, 4> Beats;
  TGdiFontRef Small;
};

std::unique_ptr<TResources>& Loaded() {
  static std::unique_ptr<TResources> r;
  return r;
}

// Static because Beat answers by reference and the pixmap must outlive the call.
const QPixmap& NoPixmap() {
  static const QPixmap none;
  return none;
}

// The reference points into the record, so it must not be kept beyond StopWidgets.
const QPixmap& Beat(int i) { return Loaded() ? Loaded()->Beats[i] : NoPixmap(); }

std::filesystem::path BitmapDir() {
  std::filesystem::path dir = ProgramDir().empty() ? GetProgramDir() : ProgramDir();
  return dir / "rtBitmaps";
}

}  // namespace

std::string_view ProgramCursorName(int32_t index) {
  return index >= 1 && index <= kProgramCursorCount ? kCursors[index - 1].Name : std::string_view();
}

QPoint ProgramCursorHotSpot(int32_t index) {
  if (index < 1 || index > kProgramCursorCount) return {};
  return {kCursors[index - 1].X, kCursors[index - 1].Y};
}

QCursor ProgramCursor(int32_t index) {
  if (!Loaded() || index < 1 || index > kProgramCursorCount) return QCursor(Qt::ArrowCursor);
  return Loaded()->Cursors[index - 1];
}

QPixmap LoadProgramBitmap(std::string_view name) {
  std::filesystem::path file = BitmapDir() / std::filesystem::path(std::string(name));
  std::error_code ec;
  // With the error code a failed lookup counts as a missing file instead of throwing.
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  return QPixmap(QString::fromStdString(file.string()));
}

QPixmap LoadTransparentProgramBitmap(std::string_view name) {
  QPixmap p = LoadProgramBitmap(name);
  if (p.isNull()) return p;
  // Rows count from the top, so the bottom-left pixel is at height - 1. A null pixmap has no such
  // pixel and has already been returned.
  const QImage image = p.toImage();
  p.setMask(p.createMaskFromColor(image.pixelColor(0, image.height() - 1), Qt::MaskInColor));
  return p;
}

const QPixmap& BeatDotNormalBmp() { return Beat(0); }
const QPixmap& BeatDotHighLightBmp() { return Beat(1); }
const QPixmap& SubdivNormalBmp() { return Beat(2); }
const QPixmap& SubdivHighLightBmp() { return Beat(3); }

TGdiFontRef SmallFont() {
  if (Loaded()) return Loaded()->Small;
  // Without a record each call makes a font of its own; the height and face must stay those
  // StartWidgets uses.
  TGdiFontSpec spec;
  spec.Height = -9;
  spec.Face = "Small Fonts";
  return CreateGdiFont(spec);
}

QFont SmallQFont() {
  QFont f(QString::fromStdString(SubstituteFace("Small Fonts")));
  f.setPixelSize(9);
  return f;
}

std::vector<std::string> StartWidgets() {
  if (Loaded()) return {};
  auto r = std::make_unique<TResources>();
  std::vector<std::string> missing;
  for (int i = 0; i < kProgramCursorCount; ++i) {
    std::string file = std::string(kCursors[i].Name) + ".png";
    QPixmap image = LoadProgramBitmap(file);
    if (image.isNull()) {
      missing.push_back(file);
      // The slot is filled even without an image, so ProgramCursor needs no check of its own.
      r->Cursors[i] = QCursor(Qt::ArrowCursor);
    } else {
      r->Cursors[i] = QCursor(image, kCursors[i].X, kCursors[i].Y);
    }
  }
  for (int i = 0; i < 4; ++i) {
    r->Beats[i] = LoadProgramBitmap(kBeatImages[i]);
    if (r->Beats[i].isNull()) missing.push_back(kBeatImages[i]);
  }
  TGdiFontSpec spec;
  spec.Height = -9;
  spec.Face = "Small Fonts";
  r->Small = CreateGdiFont(spec);
  // In place before the message below, so that whatever asks for a cursor or font while it shows
  // gets the loaded ones.
  Loaded() = std::move(r);
  InstallScrollBarStyle();
  InstallKeyStateFilter();
  InitCharKeys();
  if (!missing.empty()) {
    std::string text = "These images of the program folder's \"rtBitmaps\" are missing; blanks stand in for them:";
    for (const std::string& m : missing) text += "\n" + m;
    ShowMsg(text);
  }
  return missing;
}

// WidgetsStarted is false from here on, and another StartWidgets would load everything again.
void StopWidgets() { Loaded().reset(); }

bool WidgetsStarted() { return Loaded() != nullptr; }

}  // namespace quor
