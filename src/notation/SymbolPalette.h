// The symbol palette of the notation window: a strip of twelve category
// cells docked at the window's left, and a dock window with the items of
// the chosen category. A click on an item makes it the current symbol of
// the enter-symbol tool; each category remembers the item last used in it
// while the program runs. Also the symbol tool's mouse cursor.
#pragma once
#include <QCursor>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/GdiFonts.h"

class QDockWidget;
class QMainWindow;

namespace quor {

class TPageWriter;

struct TPaletteItem {
  int32_t Glyph;   // a character of the music font, or a text-cell code (241-255)
  int32_t Dx, Dy;  // offsets of the glyph in its cell
  int32_t Width, Height;  // cell size, 0 = 32
  int32_t Code;    // the symbol code placed; in the strip the category
};

struct TPaletteCategory {
  std::span<const TPaletteItem> Items;
  int32_t ItemCount;
  int32_t CurrentItem;
  uint8_t Vertical;  // 1: one column of rows, 0: one row of columns
};

// Category 0 is the strip; 1..12 the symbol categories.
inline constexpr int32_t kPaletteCategories = 13;
TPaletteCategory& PaletteCategory(int32_t category);

// Text codes: the symbols typed in place.
bool IsTextSymbolCode(int32_t code);
// Line codes: the symbols drawn by dragging.
bool IsLineSymbolCode(int32_t code);

// A grid of palette cells for one category.
class TToolGrid : public QWidget {
 public:
  explicit TToolGrid(QWidget* parent = nullptr);

  int32_t Category = 0;
  // The cell of the category's current item.
  int32_t CurrentCell = 0;
  std::function<void(TToolGrid& grid)> OnClick;

  // Sizes the grid's cells and client area for the category and parents
  // it to parent.
  void Configure(int32_t category, QWidget* parent);
  // Cell n's rectangle (client coordinates).
  QRect CellRect(int32_t n) const;
  int32_t CellCount() const { return static_cast<int32_t>(cells_.size()); }
  int32_t CellAt(QPoint p) const;
  const TGdiFontRef& MusicFont() const { return font_; }

  static inline constexpr int32_t kGridLineWidth = 1;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::vector<QRect> cells_;
  TGdiFontRef font_;
};

// Draws cell n of a category's grid.
void DrawPaletteCell(QPainter& painter, const TGdiFontRef& musicFont, int32_t category, int32_t n,
                     const QRect& rect, bool current);

class TSymbolPalette {
 public:
  // The strip goes into panel (resized to it); the item window is a dock
  // window of host, floating at first (CreatePaletteWindow).
  TSymbolPalette(QMainWindow& host, QWidget& panel);
  ~TSymbolPalette();

  TToolGrid& Strip() { return *strip_; }
  TToolGrid& ItemGrid() { return *items_; }
  QDockWidget& ItemWindow() { return *window_; }

  int32_t CurrentCategory = 1;
  int32_t CurrentCode = 0;
  int32_t CurrentGlyph = 0;
  // Told the category, code and glyph of every item chosen.
  std::function<void(int32_t category, int32_t code, int32_t glyph)> SymbolCallback;

  void PaletteClick(TToolGrid& clicked);
  void SelectPaletteItem(int32_t category, int32_t code);
  // Line 0..2 takes its own item, a later line the item that asks for it.
  void SelectLyricLineItem(int32_t line);

 private:
  QMainWindow& host_;
  TToolGrid* strip_ = nullptr;
  TToolGrid* items_ = nullptr;
  QDockWidget* window_ = nullptr;
  void CreatePaletteWindow();
};

std::unique_ptr<TSymbolPalette> BuildSymbolPalettes(QMainWindow& host, QWidget& panel);

// The symbol tool's cursor image: black on transparent, 32 x 32, with its
// hot spot. Text codes draw a text caret for textFont (the writer's first
// song font when none), line codes a cross, others the glyph at the
// writer's scale with its reference point at (16, 16).
struct TSymbolCursorImage {
  QImage Image;
  QPoint HotSpot;
};
TSymbolCursorImage MakeSymbolCursorImage(int32_t code, int32_t glyph, const TPageWriter& writer,
                                         const TGdiFont* textFont = nullptr);
QCursor MakeSymbolCursor(int32_t code, int32_t glyph, const TPageWriter& writer, const TGdiFont* textFont = nullptr);

}  // namespace quor
