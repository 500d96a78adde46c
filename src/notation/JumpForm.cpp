/*
 * Shows a song's jump pairs in a small grid and writes what the user types or clicks straight into
 * the song's jump collection. Data flows one way at a time: RefillGrid copies the collection into
 * the cells, and the cell and button handlers change the collection, refilling when pairs are
 * added, removed or renumbered. The flag filling_ tells the two directions apart, because a cell
 * reports a change whoever made it. Bars count from 0 in the collection and from 1 on screen, so
 * the code converts at both borders.
 */
#include "notation/JumpForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "files/Sequence_D.h"
#include "song/JumpCollection.h"
#include "widgets/LocaliseForm.h"
#include "widgets/ToolbarButton.h"

namespace quor {

namespace {

constexpr int32_t kColumnWidth = 30;

// The number of bars is the last bar's index plus one: a tail at index 15 gives 16, and a song
// without a tail has 0 bars, so no typed number is accepted for it.
int32_t SongBarCount(const Museq_D& song) { return song.Tail ? song.BarIndex(song.Tail) + 1 : 0; }

TToolbarButton* MakeButton(QWidget* parent, const char* name, const char* glyph, const char* hint) {
  auto* b = new TToolbarButton(parent);
  b->setObjectName(name);
  b->SetGlyph(TToolbarButton::LoadResourceBitmap(glyph));
  b->setToolTip(hint);
  b->setFixedSize(23, 23);
  return b;
}

}  // namespace

TJumpForm::TJumpForm(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("JumpForm");
  setWindowTitle("Jump List");
  autoCreate_ = MakeButton(this, "AutoCreateJumpsButton", "JumpAutoCreate", "generate jump list");
  delete_ = MakeButton(this, "DeleteJumpButton", "JumpDelete", "remove highlighted jump");
  insert_ = MakeButton(this, "InsertJumpButton", "JumpInsert", "insert jump");
  lock_ = MakeButton(this, "LockJumpButton", "JumpSetFirst", "Set highlighted jump as first");
  lock_->SetGroupIndex(1);
  auto* tools = new QHBoxLayout;
  tools->setSpacing(1);
  for (TToolbarButton* b : {autoCreate_, delete_, insert_, lock_}) tools->addWidget(b);
  tools->addStretch();

  labelFrom_ = new QLabel("From");
  labelFrom_->setObjectName("LabelFrom");
  labelTo_ = new QLabel("To");
  labelTo_->setObjectName("LabelTo");
  auto* labels = new QHBoxLayout;
  labels->setSpacing(0);
  // Skips the mark column (30 pixels plus 2), so that the two labels stand above columns 1 and 2.
  labels->addSpacing(kColumnWidth + 2);
  labelFrom_->setFixedWidth(kColumnWidth);
  labelTo_->setFixedWidth(kColumnWidth);
  labelFrom_->setAlignment(Qt::AlignCenter);
  labelTo_->setAlignment(Qt::AlignCenter);
  labels->addWidget(labelFrom_);
  labels->addWidget(labelTo_);
  labels->addStretch();

  grid_ = new QTableWidget(1, 3, this);
  grid_->setObjectName("JumpGrid");
  grid_->horizontalHeader()->hide();
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(18);
  for (int c = 0; c < 3; ++c) grid_->setColumnWidth(c, kColumnWidth);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  grid_->setFixedWidth(3 * kColumnWidth + 2 * grid_->frameWidth() + 18);

  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(4, 4, 4, 4);
  top->addLayout(tools);
  top->addLayout(labels);
  top->addWidget(grid_);

  // The signal also fires when RefillGrid and ShowFirstMark set texts. Without the filling_ test
  // each refill would be taken for typing and written back to the song.
  connect(grid_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!filling_) JumpGridSetEditText(item->column(), item->row(), item->text());
  });
  connect(grid_, &QTableWidget::cellPressed, this, [this](int row, int col) {
    if (col == 0) FirstJumpClick(row);
  });
  connect(autoCreate_, &QToolButton::clicked, this, [this] { AutoCreateJumpsButtonClick(); });
  connect(delete_, &QToolButton::clicked, this, [this] { DeleteJumpButtonClick(); });
  connect(insert_, &QToolButton::clicked, this, [this] { InsertJumpButtonClick(); });
  connect(lock_, &QToolButton::clicked, this, [this] { LockJumpButtonClick(); });

  LocaliseForm(this, {{"", 104, 0, {}}, {"LabelFrom", 106, 0, {}}, {"LabelTo", 107, 0, {}}}, 105);
  resize(grid_->width() + 8, 300);
  // Until SetSong hands over a song the window is disabled, and the refill leaves just the blank
  // entry row.
  setEnabled(false);
  RefillGrid();
}

// The song is kept as a plain pointer that every handler uses, so the owner has to call this with
// null before the song goes. A hidden window skips the refill because showEvent does it later.
void TJumpForm::SetSong(Museq_D* song) {
  song_ = song;
  lock_->setChecked(song_ && song_->Jumps && song_->Jumps->LockFirst != 0);
  setEnabled(song_ != nullptr);
  if (isVisible()) RefillGrid();
}

void TJumpForm::showEvent(QShowEvent* event) {
  RefillGrid();
  QWidget::showEvent(event);
}

// With 3 pairs the grid gets 4 rows: 0 to 2 hold the pairs and row 3 is blank. Without a song or a
// collection the count is 0 and just the blank row remains.
void TJumpForm::RefillGrid() {
  // Items are reused, not replaced: a refill may come from the commit of a
  // cell's editor, which still refers to its item.
  filling_ = true;
  const int32_t pairs = song_ && song_->Jumps ? song_->Jumps->Count() : 0;
  grid_->setRowCount(pairs + 1);
  for (int32_t r = 0; r <= pairs; ++r) {
    if (!grid_->item(r, 0)) {
      auto* fixed = new QTableWidgetItem;
      // Enabled alone means neither editable nor selectable: the cell takes mouse presses, but its
      // mark cannot be typed over.
      fixed->setFlags(Qt::ItemIsEnabled);
      fixed->setBackground(palette().button());
      fixed->setTextAlignment(Qt::AlignCenter);
      grid_->setItem(r, 0, fixed);
    }
    for (int c = 1; c < 3; ++c) {
      QTableWidgetItem* cell = grid_->item(r, c);
      if (!cell) {
        cell = new QTableWidgetItem;
        grid_->setItem(r, c, cell);
      }
      if (r < pairs) {
        const TJumpPair& p = song_->Jumps->Items(r);
        cell->setText(QString::number((c == 1 ? p.FromBar : p.ToBar) + 1));
      } else {
        cell->setText(QString());
      }
    }
  }
  filling_ = false;
  // This comes after filling_ is cleared because ShowFirstMark sets and clears the flag itself;
  // called inside the loop, it would let the remaining cell texts through as edits.
  ShowFirstMark();
}

void TJumpForm::ShowFirstMark() {
  // The mark is shown again after a refill, so the grid always tells which
  // pair playback starts with.
  filling_ = true;
  // A first pair of -1 stands for none: no row number matches it, so every mark is cleared.
  const int32_t first = song_ && song_->Jumps ? song_->Jumps->FirstJump : -1;
  for (int32_t r = 0; r < grid_->rowCount(); ++r)
    if (QTableWidgetItem* item = grid_->item(r, 0)) item->setText(r == first ? "F" : "");
  filling_ = false;
}

// Takes the text of column 1 or 2 and checks it before touching the collection. In a song of 16
// bars "16" is stored as 15, while "0", "17" and "x" are refused.
void TJumpForm::JumpGridSetEditText(int32_t col, int32_t row, const QString& text) {
  if (!song_ || !song_->Jumps || col < 1 || col > 2) return;
  const QString t = text.trimmed();
  // A blank text changes no pair and adds none.
  if (t.isEmpty()) return;
  bool ok = false;
  const int32_t number = t.toInt(&ok);
  // Bars the song does not have are refused like a text that is no number.
  if (!ok || number < 1 || number > SongBarCount(*song_)) {
    // The refill puts the stored numbers back over the refused text.
    RefillGrid();
    return;
  }
  const int32_t bar = number - 1;
  TJumpCollection& jumps = *song_->Jumps;
  if (row >= 0 && row < jumps.Count()) {
    if (col == 1) jumps.Items(row).FromBar = bar;
    else jumps.Items(row).ToBar = bar;
  } else if (row == jumps.Count()) {
    // The entry row knows one bar at this moment, so both ends get it: typing 5 stores the pair
    // (4, 4) and shows 5 and 5. The refill then adds a new blank row below.
    jumps.AddJump(bar, bar);
    RefillGrid();
  }
}

void TJumpForm::FirstJumpClick(int32_t row) {
  if (!song_ || !song_->Jumps || row < 0) return;
  TJumpCollection& jumps = *song_->Jumps;
  // Pressing the marked row clears the mark and pressing another row moves it, so at most one pair
  // is marked.
  jumps.FirstJump = jumps.FirstJump == row ? -1 : row;
  ShowFirstMark();
}

void TJumpForm::LockJumpButtonClick() {
  if (song_ && song_->Jumps) song_->Jumps->LockFirst = lock_->isChecked() ? 1 : 0;
}

void TJumpForm::DeleteJumpButtonClick() {
  if (!song_ || !song_->Jumps) return;
  const int32_t row = grid_->currentRow();
  // Refuses both a grid without a current cell, which reports row -1, and the blank row, whose
  // number equals the pair count.
  if (row < 0 || row >= song_->Jumps->Count()) return;
  song_->Jumps->DeleteJump(row);
  RefillGrid();
}

void TJumpForm::InsertJumpButtonClick() {
  if (!song_ || !song_->Jumps) return;
  const int32_t row = grid_->currentRow();
  TJumpCollection& jumps = *song_->Jumps;
  if (row < 0 || row >= jumps.Count()) return;
  // The new pair starts and ends one bar before the highlighted pair's from bar, or before its to
  // bar in row 0. A from bar of 8 in row 2 gives the pair (7, 7), which is shown as 8 and 8.
  const int32_t x = row == 0 ? jumps.Items(row).ToBar : jumps.Items(row).FromBar;
  const int32_t bar = std::max(x - 1, 1);
  jumps.InsertJump(row, bar, bar);
  RefillGrid();
}

void TJumpForm::AutoCreateJumpsButtonClick() {
  // Unlike the other buttons this one needs only a song, not an existing jump collection;
  // RefillGrid copes with either case.
  if (!song_) return;
  song_->BuildJumpList();
  RefillGrid();
}

}  // namespace quor
