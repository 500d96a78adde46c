// The staff-connection palette of the notation window: brace, bracket and
// bar line, one under the other, for the staff-connection tool. The row
// clicked is the kind the tool draws.
#pragma once
#include <QPixmap>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

namespace quor {

class TStaffConnectionsGrid : public QWidget {
 public:
  explicit TStaffConnectionsGrid(QWidget* parent);

  static constexpr int32_t kCellSize = 32, kRows = 3;
  int32_t CurrentRow() const { return row_; }
  void SetCurrentRow(int32_t row);
  // Told after every click on a cell.
  std::function<void()> OnClick;
  QRect CellRect(int32_t row) const;
  const QPixmap& Picture(int32_t row) const { return pictures_[static_cast<size_t>(row)]; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::array<QPixmap, kRows> pictures_;
  int32_t row_ = 0;
};

// The grid in the panel (sized to it), calling back on every click.
TStaffConnectionsGrid* BuildStaffConnectionPalette(QWidget& panel, std::function<void()> callback);
// The kind of the palette's current row: 0 brace, 1 bracket, 2 bar line
// (0 before the palette exists).
int32_t CurrentConnectionKind();
// The program cursor of the staff-connection tool: 14 + the kind.
int32_t ConnectionCursor();

}  // namespace quor
