/*
 * Keeps a table of symbol categories and shows it in two grids: a strip whose cells pick a
 * category, and a second grid with the items of that category. A press stores the cell in its grid
 * and runs the palette's click handler, which records it in the shared table, refits the item grid
 * if the strip was pressed, and reports category, code and glyph through a callback. The table
 * remembers the selection, so a grid must be configured from it again when its category changes.
 * Separate functions at the end build the mouse cursor for a chosen symbol.
 */
#include "notation/SymbolPalette.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <string>

#include "base/LangTable.h"
#include "layout/Curves.h"
#include "layout/FontRefs.h"
#include "layout/NotationGraphics.h"
#include "platform/Gdi.h"
#include "platform/Rounding.h"
#include "widgets/Resources.h"

namespace quor {

namespace {

using I = TPaletteItem;

// {glyph, dx, dy, width, height, code}
constexpr std::array kStrip{
    I{5, 0, 3, 0, 50, 1},  I{45, 0, 0, 0, 0, 2},  I{147, 0, 0, 0, 0, 3},  I{53, 0, 0, 0, 0, 4},
    I{65, 0, 0, 0, 0, 5},  I{80, 0, 0, 0, 0, 6},  I{89, 0, 0, 0, 0, 7},   I{107, 0, 0, 0, 0, 8},
    I{245, 0, 0, 0, 0, 9}, I{246, 0, 0, 0, 0, 10}, I{141, 0, 0, 0, 0, 11}, I{247, 0, 0, 0, 0, 12},
};

// Shorthand for an item without offsets in a default cell, whose placed code equals its glyph
// number.
constexpr I G(int32_t glyph) { return {glyph, 0, 0, 0, 0, glyph}; }
// For items whose code differs from their picture: G(137, 148) draws glyph 137 but reports code
// 148.
constexpr I G(int32_t glyph, int32_t code) { return {glyph, 0, 0, 0, 0, code}; }

constexpr std::array kClefs{I{5, 0, 3, 0, 50, 5}, G(6), G(7), G(96), G(97), G(106)};
constexpr std::array kDynamics{G(133), G(132), G(45), G(131), G(91),  G(130),
                               G(46),  G(129), G(127), G(126), G(128), G(134)};
constexpr std::array kTempo{G(147), G(137, 148)};
constexpr std::array kCat4{G(53), G(54), G(68), G(85)};
constexpr std::array kCat5{G(65), G(66), G(67), G(69), G(70), G(71), G(72),
                           G(73), G(74), G(75), G(76), G(77), G(78)};
// Glyph 138 stands here twice, with codes 138 and 241. The code alone tells the two apart, so both
// must stay distinct.
constexpr std::array kCat6{G(79),      G(80),      G(81),  G(82),       G(83),  G(84),  G(86), G(87),
                           G(100, 99), G(103, 95), G(138), G(138, 241), G(242), G(243), G(244)};
// The tallest entry sets the height of the whole row: glyph 98 asks for 40, so every cell of this
// category is 40 high.
constexpr std::array kCat7{G(88), G(89), G(90), G(125), G(51), G(52), I{92, 0, -4, 0, 0, 92}, I{98, 0, 0, 0, 40, 98},
                           G(254), G(255)};
constexpr std::array kCat8{G(107), G(108), G(109), G(110), G(111), G(112), G(113), G(114),
                           G(115), G(116), G(117), G(118), G(119), G(120), G(121), G(122)};
constexpr std::array kFreeText{G(135), G(248)};
constexpr std::array kLyrics{G(249), G(250), G(251), G(252), I{253, 0, 0, 40, 0, 253}};
constexpr std::array kChords{G(141)};
constexpr std::array kCat12{G(17), G(18), G(19), G(20), G(21), G(37), G(38), G(39), G(40), G(41), G(101), G(102)};

template <size_t N>
TPaletteCategory Cat(const std::array<I, N>& items, uint8_t vertical) {
  // The span points into a constexpr array that lives as long as the program, so nothing is
  // copied. CurrentItem starts at 0, the first item.
  return {std::span<const I>(items), static_cast<int32_t>(N), 0, vertical};
}

std::array<TPaletteCategory, kPaletteCategories>& Categories() {
  // The position in this array is the category number, and the strip's codes 1 to 12 index it.
  // Moving an entry without changing those codes would open the wrong items. As a local static it
  // is built on first use and shared by all palettes and grids.
  static std::array<TPaletteCategory, kPaletteCategories> c{
      Cat(kStrip, 1),    Cat(kClefs, 0),    Cat(kDynamics, 0), Cat(kTempo, 0),  Cat(kCat4, 0),
      Cat(kCat5, 0),     Cat(kCat6, 0),     Cat(kCat7, 0),     Cat(kCat8, 0),   Cat(kFreeText, 0),
      Cat(kLyrics, 0),   Cat(kChords, 0),   Cat(kCat12, 0)};
  return c;
}

int32_t CellSize(int32_t v) { return v == 0 ? 32 : v; }

// The text of a text cell (glyphs 245-255).
std::string CellText(int32_t glyph) {
  switch (glyph) {
    case 245:
    case 254:
      return LangText(151);
    case 248:
    case 255:
      return LangText(152);
    case 246:
      return LangText(153);
    case 247:
      return LangText(154);
    case 249:
      return LangText(155) + "1";
    case 250:
      return LangText(155) + "2";
    case 251:
      return LangText(155) + "3";
    case 252:
      return LangText(155) + "N";
    case 253:
      return LangText(156);
    default:
      return {};
  }
}

// The grid's music font: "Quorvelle B", 70 pixels high.
TGdiFontRef GridMusicFont() {
  // Created once, for the first grid; later grids share the same font reference.
  static TGdiFontRef font = [] {
    TGdiFontSpec s;
    s.Height = 70;
    s.Face = "Quorvelle B";
    return CreateGdiFont(s);
  }();
  return font;
}

// A text in a font, centred on x, its top at y.
void CentredText(TGdiDc& dc, const TGdiFontRef& font, int32_t x, int32_t y, const std::string& text) {
  // Font and alignment are put back afterwards, while the background mode stays transparent.
  const TGdiFontRef old = dc.SelectFont(font);
  const uint32_t align = dc.SetTextAlign(TA_CENTER | TA_TOP);
  dc.SetBkMode(TRANSPARENT);
  dc.TextOut(x, y, text);
  dc.SetTextAlign(align);
  dc.SelectFont(old);
}

}  // namespace

TPaletteCategory& PaletteCategory(int32_t category) {
  // Out-of-range numbers go to the nearest end: -1 gives the strip, 20 gives category 12. The
  // result refers into the shared table, so writing CurrentItem through it changes the remembered
  // item for every grid.
  return Categories()[static_cast<size_t>(std::clamp(category, 0, kPaletteCategories - 1))];
}

bool IsTextSymbolCode(int32_t code) {
  // 248, 253 and 255 are drawn as text cells too but are left out here: SetCurrentSymbol opens a
  // dialog for them instead of making them the current symbol.
  return code == 135 || code == 141 || (code >= 249 && code <= 252) || code == 254;
}

bool IsLineSymbolCode(int32_t code) { return code == 138 || (code >= 241 && code <= 244); }

// ---- Grid ----

TToolGrid::TToolGrid(QWidget* parent) : QWidget(parent), font_(GridMusicFont()) {
  setAutoFillBackground(false);
  setFocusPolicy(Qt::NoFocus);
  move(0, 0);
}

void TToolGrid::Configure(int32_t category, QWidget* parent) {
  Category = category;
  const TPaletteCategory& c = PaletteCategory(category);
  cells_.clear();
  int32_t w = 0, h = 0;
  // Cells share the widest width of a column or the greatest height of a row, and each is followed
  // by a one-pixel line. The strip has one row of 50, eleven of 32 and twelve lines, so it becomes
  // 414 high and 33 wide.
  if (c.Vertical) {
    int32_t column = 32;
    for (const TPaletteItem& item : c.Items) column = std::max(column, CellSize(item.Width));
    int32_t y = 0;
    for (const TPaletteItem& item : c.Items) {
      const int32_t rh = CellSize(item.Height);
      cells_.emplace_back(0, y, column, rh);
      y += rh + kGridLineWidth;
    }
    w = kGridLineWidth + column;
    h = y;
  } else {
    int32_t row = 32;
    for (const TPaletteItem& item : c.Items) row = std::max(row, CellSize(item.Height));
    int32_t x = 0;
    for (const TPaletteItem& item : c.Items) {
      const int32_t cw = CellSize(item.Width);
      cells_.emplace_back(x, 0, cw, row);
      x += cw + kGridLineWidth;
    }
    w = x;
    h = kGridLineWidth + row;
  }
  // The inner max keeps the upper bound at 0 when there are no cells, since clamp needs bounds in
  // order.
  CurrentCell = std::clamp(c.CurrentItem, 0, std::max(CellCount() - 1, 0));
  // setParent hides a widget, so it is skipped while the parent stays the same; otherwise
  // refilling a visible grid would make it vanish.
  if (parent && parentWidget() != parent) setParent(parent);
  setFixedSize(w, h);
  update();
}

QRect TToolGrid::CellRect(int32_t n) const {
  return n >= 0 && n < CellCount() ? cells_[static_cast<size_t>(n)] : QRect();
}

int32_t TToolGrid::CellAt(QPoint p) const {
  for (int32_t i = 0; i < CellCount(); ++i)
    if (cells_[static_cast<size_t>(i)].contains(p)) return i;
  // A point on a grid line lies in no cell and gives -1, which mousePressEvent ignores.
  return -1;
}

void TToolGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The grid lines show between the cells.
  p.fillRect(rect(), QColor(160, 160, 160));
  for (int32_t i = 0; i < CellCount(); ++i) DrawPaletteCell(p, font_, Category, i, CellRect(i), i == CurrentCell);
}

void TToolGrid::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int32_t cell = CellAt(event->position().toPoint());
  if (cell < 0) return;
  // Set before OnClick runs, because PaletteClick reads the chosen cell from the grid.
  CurrentCell = cell;
  update();
  if (OnClick) OnClick(*this);
}

void DrawPaletteCell(QPainter& painter, const TGdiFontRef& musicFont, int32_t category, int32_t n,
                     const QRect& rect, bool current) {
  const TPaletteCategory& c = PaletteCategory(category);
  if (n < 0 || n >= c.ItemCount) return;
  const TPaletteItem& item = c.Items[static_cast<size_t>(n)];
  painter.save();
  painter.fillRect(rect, current ? QColor(255, 255, 255) : QColor(238, 255, 255));
  painter.setClipRect(rect);
  {
    TGdiDc dc(&painter);
    const int32_t l = rect.left(), t = rect.top(), w = rect.width(), h = rect.height();
    // The glyph number chooses the drawing: 245 to 255 a text, 242 to 244 a small arrow with a
    // sample line, others a character of the music font.
    if (item.Glyph >= 245 && item.Glyph <= 255) {
      CentredText(dc, SmallFont(), l + w / 2, t + h / 3, CellText(item.Glyph));
    } else if (item.Glyph >= 242 && item.Glyph <= 244) {
      const TGdiPen old = dc.SelectPen(BlackStockPen());
      const int32_t ax = l + w * 3 / 4, ay = t + h * 3 / 4;
      dc.MoveTo(ax, ay);
      dc.LineTo(ax - 3, ay - 3);
      dc.MoveTo(ax, ay);
      dc.LineTo(ax - 10, ay);
      dc.MoveTo(ax, ay);
      dc.LineTo(ax - 3, ay + 3);
      // Adding 14 modulo 256 turns glyphs 242, 243 and 244 into 0, 1 and 2, the same numbers
      // InsertDrag stores in SubKind for a dragged line.
      DrawLineStyled(dc, {l + w / 10, t + h / 2}, {l + w * 9 / 10, t + h / 2}, (item.Glyph + 14) % 256, 1.0, 1);
      dc.SelectPen(old);
    } else {
      const TGdiFontRef old = dc.SelectFont(musicFont);
      dc.SetTextAlign(TA_BASELINE);
      dc.SetBkMode(TRANSPARENT);
      DrawGlyphAt(dc, l + w / 2 + item.Dx, t + h / 2 + item.Dy, static_cast<uint16_t>(item.Glyph));
      dc.SelectFont(old);
      if (item.Code == 241) {
        const TGdiFontRef small = SmallFont();
        CentredText(dc, small, l + w / 2, t + h - (small ? small->CellHeight : 9), "Dynam");
      }
    }
  }
  if (current) {
    painter.setPen(QColor(0, 0, 128));
    // Qt's one-pixel outline reaches one pixel beyond the given width and height, so the rectangle
    // is shrunk to keep the frame inside the clip.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
  }
  painter.restore();
}

// ---- The palette ----

TSymbolPalette::TSymbolPalette(QMainWindow& host, QWidget& panel) : host_(host) {
  strip_ = new TToolGrid(&panel);
  strip_->setObjectName("SymbolStrip");
  strip_->Configure(0, &panel);
  panel.setFixedSize(strip_->size());
  strip_->OnClick = [this](TToolGrid& g) { PaletteClick(g); };
  // A press on the strip uses items_ and window_, so both must exist before the first mouse event
  // arrives.
  CreatePaletteWindow();
}

std::unique_ptr<TSymbolPalette> BuildSymbolPalettes(QMainWindow& host, QWidget& panel) {
  return std::make_unique<TSymbolPalette>(host, panel);
}

void TSymbolPalette::CreatePaletteWindow() {
  window_ = new QDockWidget(&host_);
  window_->setObjectName("PaletteWindow");
  window_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                       QDockWidget::DockWidgetClosable);
  window_->setAllowedAreas(Qt::AllDockWidgetAreas);
  auto* body = new QWidget(window_);
  body->setAutoFillBackground(true);
  items_ = new TToolGrid(body);
  items_->setObjectName("PaletteItems");
  items_->Configure(1, body);
  body->setFixedSize(items_->size());
  window_->setWidget(body);
  host_.addDockWidget(Qt::TopDockWidgetArea, window_);
  window_->setFloating(true);
  window_->hide();
  items_->OnClick = [this](TToolGrid& g) { PaletteClick(g); };
}

TSymbolPalette::~TSymbolPalette() = default;

// Handles presses of both grids. A strip press first switches the category; then either path reads
// the item remembered there and reports it. For example, strip cell 2 has code 3, and if cell 1
// was last used in category 3, the callback gets (3, 148, 137).
void TSymbolPalette::PaletteClick(TToolGrid& clicked) {
  PaletteCategory(clicked.Category).CurrentItem = clicked.CurrentCell;
  if (&clicked == strip_) {
    const TPaletteCategory& s = PaletteCategory(0);
    CurrentCategory = s.Items[static_cast<size_t>(std::clamp(s.CurrentItem, 0, s.ItemCount - 1))].Code;
    items_->Configure(CurrentCategory, items_->parentWidget());
    // The body has a fixed size, so it must follow the newly configured grid before the window can
    // adjust to it.
    items_->parentWidget()->setFixedSize(items_->size());
    window_->adjustSize();
    items_->CurrentCell = PaletteCategory(CurrentCategory).CurrentItem;
    if (window_->isVisible()) {
      items_->update();
    } else {
      // A hidden floating window opens at the strip's lower right corner; one that is visible or
      // docked keeps its place.
      if (window_->isFloating()) window_->move(strip_->mapToGlobal(QPoint(strip_->width(), strip_->height())));
      window_->show();
    }
  }
  const TPaletteCategory& c = PaletteCategory(items_->Category);
  const TPaletteItem& item = c.Items[static_cast<size_t>(std::clamp(c.CurrentItem, 0, c.ItemCount - 1))];
  CurrentCode = item.Code;
  CurrentGlyph = item.Glyph;
  if (SymbolCallback) SymbolCallback(CurrentCategory, CurrentCode, CurrentGlyph);
}

// Acts like a press on the strip, callback included. The item is stored first because PaletteClick
// takes it from the table. An unknown code leaves the category's remembered item chosen.
void TSymbolPalette::SelectPaletteItem(int32_t category, int32_t code) {
  if (category < 1 || category >= kPaletteCategories) return;
  strip_->CurrentCell = category - 1;
  TPaletteCategory& c = PaletteCategory(category);
  for (int32_t i = 0; i < c.ItemCount; ++i)
    if (c.Items[static_cast<size_t>(i)].Code == code) c.CurrentItem = i;
  strip_->update();
  PaletteClick(*strip_);
}

void TSymbolPalette::SelectLyricLineItem(int32_t line) {
  strip_->CurrentCell = 9;
  PaletteCategory(10).CurrentItem = line >= 0 && line <= 2 ? line : 3;
  strip_->update();
  PaletteClick(*strip_);
}

// ---- Cursor ----

TSymbolCursorImage MakeSymbolCursorImage(int32_t code, int32_t glyph, const TPageWriter& writer,
                                         const TGdiFont* textFont) {
  TSymbolCursorImage result;
  result.Image = QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
  result.Image.fill(Qt::transparent);
  QPainter painter(&result.Image);
  TGdiDc dc(&painter);
  dc.SelectPen(BlackStockPen());
  dc.SetTextColor(0);
  dc.SetTextAlign(TA_BASELINE);
  dc.SetBkMode(TRANSPARENT);
  if (IsTextSymbolCode(code)) {
    const TGdiFont* font = textFont;
    if (!font && writer.Fonts.Count() > 0) font = writer.Fonts.FontInfo(0).Font.get();
    const int32_t height = font ? font->CellHeight : 16;
    // With CellHeight 20 and InternalLeading 4 the crossbar and the hot spot lie at y 4. Without
    // any font the height is 16 and the bar sits at the top.
    const int32_t y = std::max(font ? font->InternalLeading : 0, 0);
    dc.MoveTo(16, 0);
    dc.LineTo(16, height + 1);
    dc.MoveTo(14, y);
    dc.LineTo(19, y);
    result.HotSpot = {16, y};
  } else if (IsLineSymbolCode(code)) {
    dc.MoveTo(16, 0);
    dc.LineTo(16, 32);
    dc.MoveTo(0, 16);
    dc.LineTo(32, 16);
    result.HotSpot = {16, 16};
  } else {
    const double s = writer.Scale;
    const TFontRef* r = FontRefs ? FontRefs->Symbol(static_cast<uint16_t>(glyph)) : nullptr;
    int32_t ox = 0, oy = 0;
    // Without a reference for the glyph the image stays empty and the hot spot is (16, 16).
    if (r && r->Code != 0) {
      ox = RoundEven32(r->RefX * s);
      oy = RoundEven32(r->RefY * s);
      const TGdiFontRef font = writer.MusicFont ? writer.MusicFont : CreateMusicFont(s);
      dc.SelectFont(font);
      const char ch = static_cast<char>(r->Code & 0xFF);
      // Glyph and hot spot move by the same (ox, oy). With RefX 4 and scale 1.5 both go 6 to the
      // left, which puts the hot spot at x 10.
      dc.TextOut(16 + RoundEven32((r->OffsetX - r->Width) * s) - ox, 16 + RoundEven32(r->OffsetY * s) - oy,
                 std::string_view(&ch, 1));
    }
    result.HotSpot = {16 - ox, 16 - oy};
  }
  return result;
}

QCursor MakeSymbolCursor(int32_t code, int32_t glyph, const TPageWriter& writer, const TGdiFont* textFont) {
  const TSymbolCursorImage c = MakeSymbolCursorImage(code, glyph, writer, textFont);
  return QCursor(QPixmap::fromImage(c.Image), c.HotSpot.x(), c.HotSpot.y());
}

}  // namespace quor
