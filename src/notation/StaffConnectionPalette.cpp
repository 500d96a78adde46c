/*
 * Draws three picture cells in a column and keeps the clicked row as the current kind. The last
 * grid built is remembered in a file-wide pointer, through which the free functions at the end
 * read its row without being handed the grid.
 */
#include "notation/StaffConnectionPalette.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "widgets/Resources.h"

namespace quor {

namespace {

TStaffConnectionsGrid* currentGrid = nullptr;

}  // namespace

TStaffConnectionsGrid::TStaffConnectionsGrid(QWidget* parent) : QWidget(parent) {
  setObjectName("StaffConnectionsGrid");
  setGeometry(0, 0, kCellSize + 1, kRows * kCellSize + 3);
  setFixedSize(kCellSize + 1, kRows * kCellSize + 3);
  pictures_ = {LoadTransparentProgramBitmap("brace.bmp"), LoadTransparentProgramBitmap("bracket.bmp"),
               LoadTransparentProgramBitmap("barline.bmp")};
  currentGrid = this;
}

void TStaffConnectionsGrid::SetCurrentRow(int32_t row) {
  row_ = std::clamp(row, 0, kRows - 1);
  update();
}

// Rows start 33 pixels apart: row 2 covers y 66 to 97 of the grid's 99.
QRect TStaffConnectionsGrid::CellRect(int32_t row) const {
  // One pixel of grid line below each row.
  return QRect(0, row * (kCellSize + 1), kCellSize, kCellSize);
}

void TStaffConnectionsGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(backgroundRole()));
  for (int32_t r = 0; r < kRows; ++r) {
    const QRect cell = CellRect(r);
    if (r == row_) p.fillRect(cell, palette().color(QPalette::Highlight));
    const QPixmap& picture = pictures_[static_cast<size_t>(r)];
    // A 32-pixel cell has its centre at offset 15, so the 1 added evens the margins: a picture 20
    // wide starts at 6 and leaves 6 on each side.
    if (!picture.isNull())
      p.drawPixmap(cell.center().x() - picture.width() / 2 + 1, cell.center().y() - picture.height() / 2 + 1, picture);
  }
}

void TStaffConnectionsGrid::mousePressEvent(QMouseEvent* event) {
  for (int32_t r = 0; r < kRows; ++r)
    if (CellRect(r).contains(event->position().toPoint())) {
      // The row changes before the callback, which can then read the new kind.
      SetCurrentRow(r);
      if (OnClick) OnClick();
      return;
    }
}

TStaffConnectionsGrid* BuildStaffConnectionPalette(QWidget& panel, std::function<void()> callback) {
  auto* grid = new TStaffConnectionsGrid(&panel);
  grid->OnClick = std::move(callback);
  panel.setFixedWidth(std::max(panel.width(), grid->width()));
  panel.setMinimumHeight(grid->height());
  // Only the grid still on record clears the pointer, so destroying an older one leaves a newer
  // one current.
  QObject::connect(grid, &QObject::destroyed, [grid] {
    if (currentGrid == grid) currentGrid = nullptr;
  });
  return grid;
}

int32_t CurrentConnectionKind() { return currentGrid ? currentGrid->CurrentRow() : 0; }

int32_t ConnectionCursor() { return 14 + CurrentConnectionKind(); }

}  // namespace quor
