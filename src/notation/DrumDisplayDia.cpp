/*
 * Shows and edits how each drum pitch is displayed: its name, position, note head, stem direction
 * and stem group, for one of two display sets. The model and the delegate read the selected set's
 * block afresh whenever a cell is painted, so a repaint of the viewport is enough after a change.
 * Typed text goes from the model's setData to GridSetEditText, and clicks on a note head go from
 * the event filter to ChooseSymbol; both push an undo step before they write. A press on the pitch
 * column sounds the pitch until the button is released. Whole sets can be saved to and loaded from
 * template files.
 */
#include "notation/DrumDisplayDia.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <fstream>

#include "base/BigSet.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/Utilities.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "song/UndoStack.h"
#include "widgets/ArrangeState.h"
#include "widgets/LocaliseForm.h"
#include "widgets/Resources.h"

namespace quor {

namespace {

constexpr int32_t kColumns = 6;
// ScrollToPitch divides by this height to count the visible rows, so the rows must stay fixed at
// it.
constexpr int32_t kRowHeight = 18;
constexpr const char* kUndoText = "Change Drum Symbol";
constexpr uint32_t kDrumUndoFlags = 64;
// Templates are a name and 128 short lines; anything far larger is no template.
constexpr uintmax_t kMaxTemplateBytes = 1u << 20;

// The highest pitch is in row 0 and pitch 0 in the last row. The same subtraction turns a pitch
// back into its row, as ScrollToPitch does.
int32_t PitchOfRow(int32_t row) { return TDrumDisplayDia::kRows - 1 - row; }

// A whole number as the platform's conversion reads it; EQuor otherwise.
int64_t ToInteger(const std::string& text) {
  int64_t v = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars accepts a minus but no plus, so "+5" is read from its second character.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, v);
  // A number must use up the whole text. The position editor lets a text such as "1 2" through,
  // and it is refused here because reading stops at the space.
  if (ec != std::errc() || end != last || first == last) throw EQuor("'" + text + "' is not a valid integer value");
  return v;
}

// Only the outer blanks go; a text of nothing but blanks becomes empty, which GridSetEditText
// takes as no entry.
std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

// The grid's cells, read from the selected set's block on every paint.
class TDrumGridModel : public QAbstractTableModel {
 public:
  explicit TDrumGridModel(TDrumDisplayDia& dia) : dia_(dia) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : TDrumDisplayDia::kRows;
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Column 0 is fixed, column 3 is chosen by clicking a glyph.
    if (index.column() != 0 && index.column() != 3) f |= Qt::ItemIsEditable;
    return f;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    const int32_t pitch = PitchOfRow(index.row());
    // The pitch names do not depend on the block, so this column is filled even when there is no
    // song.
    if (index.column() == 0) return QString::fromStdString(PitchName(pitch, PitchStep(pitch)));
    const TDrumBlock* b = dia_.Block();
    if (!b) return {};
    switch (index.column()) {
      case 1:
        return QString::fromStdString(Cp1252ToUtf8(DrumNameBytes(*b, pitch)));
      case 2:
        return DrumPosition(*b, pitch);
      case 4:
        return DrumStemDirection(*b, pitch) == 1 ? QStringLiteral("U") : QStringLiteral("D");
      case 5:
        return DrumStemGroup(*b, pitch);
      default:
        return {};
    }
  }
  // GridSetEditText reports bad input by throwing EQuor. It is caught here, turned into a message
  // and answered with false, so the exception does not travel through Qt's own calls and the cell
  // keeps its value.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole) return false;
    try {
      dia_.GridSetEditText(index.column(), index.row(), value.toString().toStdString());
    } catch (const EQuor& e) {
      Prompts().Message(e.what(), "");
      return false;
    }
    return true;
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
      return labels_[section];
    return QAbstractTableModel::headerData(section, o, role);
  }
  // A list shorter than the columns leaves the remaining labels as they were.
  void SetLabels(const QStringList& labels) {
    for (int i = 0; i < kColumns && i < labels.size(); ++i) labels_[i] = labels[i];
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
  }
  void Refresh() { emit dataChanged(index(0, 0), index(TDrumDisplayDia::kRows - 1, kColumns - 1)); }

 private:
  TDrumDisplayDia& dia_;
  QString labels_[kColumns] = {"Pitch", "Drum name", "Position", "Note head", "Stem (U/D)", "Stem group"};
};

// Draws the note-head strip of column 3 and gives each text column its
// typing rule.
class TDrumGridDelegate : public QStyledItemDelegate {
 public:
  TDrumGridDelegate(TDrumDisplayDia& dia, QObject* parent) : QStyledItemDelegate(parent), dia_(dia) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Without a block there is nothing to show but the pitch names, so the other columns are left
    // unpainted.
    if (!dia_.Block()) {
      if (index.column() == 0) QStyledItemDelegate::paint(p, option, index);
      return;
    }
    if (index.column() != 3) return QStyledItemDelegate::paint(p, option, index);
    QStyleOptionViewItem o = option;
    o.text.clear();
    // The model has no text for column 3, so this draws only the cell's background and selection,
    // and the heads come on top.
    QStyledItemDelegate::paint(p, o, index);
    const QPixmap& strip = dia_.glyphs_;
    if (strip.isNull()) return;
    // The strip holds four heads of equal width side by side, in the order of the symbols 1 to 4.
    const int32_t gw = strip.width() / 4;
    const QRect box = StripRect(option.rect, strip);
    // The strip greyed with silver left out, the chosen head over it in
    // full colour (its silver box marks it).
    p->save();
    p->setOpacity(0.35);
    p->drawPixmap(box.topLeft(), Masked(strip));
    p->restore();
    const int32_t symbol = DrumSymbol(*dia_.Block(), PitchOfRow(index.row()));
    // In a strip 80 pixels wide each head takes 20, so symbol 3 is copied from x = 40 to the same
    // place in the cell. Any other symbol number leaves all four heads greyed.
    if (symbol >= 1 && symbol <= 4)
      p->drawPixmap(box.left() + (symbol - 1) * gw, box.top(), strip, (symbol - 1) * gw, 0, gw, strip.height());
  }

  // The validators only limit what can be typed. Whether the text makes a value is decided in
  // GridSetEditText, which gets it through the model.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* edit = new QLineEdit(parent);
    edit->setAlignment(Qt::AlignCenter);
    switch (index.column()) {
      case 1:
        edit->setMaxLength(static_cast<int>(kDrumNameMax));
        break;
      case 2:
        // A sign or blank and up to three digits, enough for -128 to 127. Larger numbers such as
        // 999 can be typed and are refused later.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[-+ ]?[0-9 ]{0,3}"), edit));
        break;
      case 4:
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("\\S?"), edit));
        connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& t) {
          // setText does not emit textEdited, so putting the capital in does not call this handler
          // again.
          if (t != t.toUpper()) edit->setText(t.toUpper());
        });
        break;
      case 5:
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]?"), edit));
        break;
      default:
        break;
    }
    (void)option;
    return edit;
  }

  // Centres the strip in the cell. Painting and GlyphBox both use this, which keeps the clickable
  // areas exactly over the drawn heads.
  static QRect StripRect(const QRect& cell, const QPixmap& strip) {
    return QRect(cell.left() + (cell.width() - strip.width()) / 2, cell.top() + (cell.height() - strip.height()) / 2,
                 strip.width(), strip.height());
  }

 private:
  // The strip with silver transparent, made once.
  const QPixmap& Masked(const QPixmap& strip) const {
    // The copy is kept for later paints and does not follow a strip that is exchanged afterwards.
    if (masked_.isNull() || masked_.cacheKey() == 0) {
      masked_ = strip;
      masked_.setMask(strip.createMaskFromColor(QColor(192, 192, 192)));
    }
    return masked_;
  }
  TDrumDisplayDia& dia_;
  // Mutable because painting is const and the first paint fills it.
  mutable QPixmap masked_;
};

TDrumDisplayDia::TDrumDisplayDia(QWidget* parent) : QDialog(parent) {
  setObjectName("DrumDisplayDia");
  setWindowTitle("Drum display setup");
  setModal(false);

  selector_ = new QComboBox;
  selector_->setObjectName("DisplaySetSelector");
  selector_->addItems({"Display Set 1", "Display Set 2"});
  load_ = new QPushButton("Load");
  load_->setObjectName("LoadButton");
  save_ = new QPushButton("Save");
  save_->setObjectName("SaveButton");
  auto* tools = new QHBoxLayout;
  tools->addWidget(selector_);
  tools->addStretch();
  tools->addWidget(load_);
  tools->addWidget(save_);

  grid_ = new QTableView;
  grid_->setObjectName("Grid");
  model_ = new TDrumGridModel(*this);
  model_->setParent(this);
  grid_->setModel(model_);
  grid_->setItemDelegate(new TDrumGridDelegate(*this, grid_));
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  const int widths[kColumns] = {50, 130, 60, 80, 70, 70};
  for (int c = 0; c < kColumns; ++c) grid_->setColumnWidth(c, widths[c]);
  grid_->horizontalHeader()->setStretchLastSection(true);
  // Mouse events of a table view arrive at its viewport, so the filter has to sit there and not on
  // the grid.
  grid_->viewport()->installEventFilter(this);

  // As a child of the viewport the label uses the same coordinates as visualRect, which Audition
  // relies on, and it is deleted together with the grid.
  indicator_ = new QLabel("Click a pitch to hear it", grid_->viewport());
  indicator_->setObjectName("ClickIndicator");
  indicator_->setAlignment(Qt::AlignCenter);
  indicator_->setAutoFillBackground(true);
  indicator_->setFrameShape(QFrame::Box);
  indicator_->hide();

  auto* top = new QVBoxLayout(this);
  top->addLayout(tools);
  top->addWidget(grid_);

  loadMenu_ = new QMenu(this);
  // activated follows only a choice by the user, so SelectDisplaySet can change the index from
  // code without calling OnChange.
  connect(selector_, &QComboBox::activated, this, [this] { DisplaySetSelectorChange(); });
  connect(load_, &QPushButton::clicked, this, [this] { LoadButtonClick(); });
  connect(save_, &QPushButton::clicked, this, [this] { SaveButtonClick(); });

  LocaliseForm(this,
               {{"", 47, 0, {}}, {"LoadButton", 57, 0, {}}, {"SaveButton", 58, 0, {}}, {"ClickIndicator", 59, 0, {}}},
               48);
  QStringList labels;
  for (int n = 49; n <= 54; ++n) labels << QString::fromStdString(LangText2(n));
  // The column labels are replaced all together or not at all: one missing text keeps the built-in
  // ones, so the header does not mix languages.
  if (!labels.contains(QString())) model_->SetLabels(labels);
  for (int i = 0; i < 2; ++i)
    if (!LangText2(55 + i).empty()) selector_->setItemText(i, QString::fromStdString(LangText2(55 + i)));

  glyphs_ = LoadProgramBitmap("DrumDispNoteAlt.bmp");
  resize(540, 520);
}

TDrumDisplayDia::~TDrumDisplayDia() {
  // The sounding pitch is switched off first, while the gate and the indicator are still there.
  EndAudition();
  // An open cell editor would commit into this dialog while the base class
  // hides it; the grid goes first, without committing.
  grid_->viewport()->removeEventFilter(this);
  // The indicator goes with the viewport when the grid is deleted, so the pointer is cleared to
  // keep EndAudition from using it.
  indicator_ = nullptr;
  delete grid_;
  grid_ = nullptr;
}

// A sounding pitch belongs to the old state's gate and is ended before the state is exchanged. The
// grid is tested because the destructor sets it to null.
void TDrumDisplayDia::SetCommon(IArrangeState* common) {
  EndAudition();
  common_ = common;
  if (grid_) grid_->viewport()->update();
}

Museq_D* TDrumDisplayDia::Song() const { return common_ ? common_->Song() : nullptr; }

// Null when there is no song, no drum information or no chosen set. The editing methods test for
// this and then do nothing. The block belongs to the song, so it is fetched anew each time and not
// kept.
TDrumBlock* TDrumDisplayDia::Block() const {
  Museq_D* song = Song();
  const int32_t set = DisplaySet();
  if (!song || !song->DrumInfo || set < 0) return nullptr;
  return song->DrumInfo->Item(set);
}

// A number outside 0 and 1 selects the nearer set. The selector does not report this change, so
// the repaint is asked for here.
void TDrumDisplayDia::SelectDisplaySet(int32_t n) {
  selector_->setCurrentIndex(std::clamp(n, 0, 1));
  grid_->viewport()->update();
}

int32_t TDrumDisplayDia::DisplaySet() const { return selector_->currentIndex(); }

void TDrumDisplayDia::DisplaySetSelectorChange() {
  grid_->viewport()->update();
  if (OnChange) OnChange(kDisplaySetSelected, DisplaySet());
}

void TDrumDisplayDia::ScrollToPitch(int32_t pitch) {
  const int32_t visible = grid_->viewport()->height() / kRowHeight;
  // The grid scrolls by items, so the scroll bar counts rows and not pixels. For the highest
  // pitches the difference is negative and becomes 0, the top of the grid.
  grid_->verticalScrollBar()->setValue(std::max(kRows - 1 - pitch - visible, 0));
}

void TDrumDisplayDia::RepaintGridOnChange() { grid_->viewport()->update(); }
void TDrumDisplayDia::RepaintGridOnUndo() { grid_->viewport()->update(); }

// To be called before the block is written and after it is clear that the value differs, so that
// retyping the same value leaves no undo step.
void TDrumDisplayDia::PushDrumUndo() { UndoStack().PushUndo(kUndoText, Song(), kDrumUndoFlags, 0, -1); }

// Names every part of the song as changed, since a display set is not tied to a single part here.
// A song without parts is reported with an empty set.
void TDrumDisplayDia::NotifyDrumChange() {
  Museq_D* song = Song();
  if (!song) return;
  TBigSet parts(64);
  if (song->Parts)
    for (int32_t i = 0; i < song->Parts->Count(); ++i) parts.Include(song->Parts->PartAt(i)->Key);
  song->NotifyChanged(parts, 1, 16);
}

// Takes a typed text into the block, or throws EQuor and leaves block and undo stack untouched.
// The order in each case is convert, check, compare, push undo, write.
void TDrumDisplayDia::GridSetEditText(int32_t col, int32_t row, const std::string& typed) {
  TDrumBlock* b = Block();
  if (!b || row < 0 || row >= kRows) return;
  const std::string text = Trim(typed);
  // An empty entry keeps the old value, and so does a lone minus in the position column, which the
  // editor allows as the start of a number.
  if (text.empty() || (col == 2 && text == "-")) return;
  const int32_t pitch = PitchOfRow(row);
  switch (col) {
    case 1: {
      std::string bytes = Utf8ToCp1252(text);
      // The cut is made after the conversion because the limit counts bytes. Code page 1252 has
      // one byte for each character, so no character is split.
      if (bytes.size() > kDrumNameMax) bytes.resize(kDrumNameMax);
      if (bytes == DrumNameBytes(*b, pitch)) return;
      PushDrumUndo();
      SetDrumNameBytes(*b, pitch, bytes);
      grid_->viewport()->update();
      // A changed name is reported through OnChange alone, while the other columns end in
      // NotifyDrumChange at the bottom.
      if (OnChange) OnChange(kNamesChanged, 0);
      return;
    }
    case 2:
    case 5: {
      const int64_t v = ToInteger(text);
      // Values the block's byte cannot hold are refused like a text that
      // is no number.
      if ((col == 2 && (v < -128 || v > 127)) || (col == 5 && (v < 0 || v > 255)))
        throw EQuor("'" + text + "' is not a valid integer value");
      // The same number in another spelling, such as "+5" over 5, counts as unchanged and returns
      // without an undo step.
      if (v == (col == 2 ? DrumPosition(*b, pitch) : DrumStemGroup(*b, pitch))) return;
      PushDrumUndo();
      if (col == 2) SetDrumPosition(*b, pitch, v);
      else SetDrumStemGroup(*b, pitch, v);
      break;
    }
    case 4: {
      int32_t dir = 0;
      // Only the first letter counts, in either case. The block stores 1 for up and -1 for down.
      if (text[0] == 'U' || text[0] == 'u') dir = 1;
      else if (text[0] == 'D' || text[0] == 'd') dir = -1;
      else throw EQuor("Stem direction must be U or D");
      if (dir == DrumStemDirection(*b, pitch)) return;
      PushDrumUndo();
      SetDrumStemDirection(*b, pitch, dir);
      break;
    }
    default:
      // The pitch and note head columns have no text to take, so they end here without a repaint
      // or a notification.
      return;
  }
  grid_->viewport()->update();
  NotifyDrumChange();
}

// The area of one head in viewport coordinates, 0 being the leftmost. Without a loaded strip it is
// an empty rectangle, which contains no point, so GlyphAt then finds nothing.
QRect TDrumDisplayDia::GlyphBox(int32_t row, int32_t glyph) const {
  if (glyphs_.isNull()) return {};
  const QRect cell = grid_->visualRect(model_->index(row, 3));
  const QRect strip = TDrumGridDelegate::StripRect(cell, glyphs_);
  const int32_t gw = glyphs_.width() / 4;
  return QRect(strip.left() + glyph * gw, strip.top(), gw, strip.height());
}

// Answers 0 to 3 for the head under the point, and -1 outside column 3 or in the margin beside the
// strip.
int32_t TDrumDisplayDia::GlyphAt(const QPoint& point) const {
  const QModelIndex index = grid_->indexAt(point);
  if (!index.isValid() || index.column() != 3) return -1;
  for (int32_t i = 0; i < 4; ++i)
    if (GlyphBox(index.row(), i).contains(point)) return i;
  return -1;
}

// Heads are counted from 0 on the screen and from 1 in the block: a click on the third head is
// glyph 2 and stores symbol 3. Choosing the present symbol again changes nothing.
void TDrumDisplayDia::ChooseSymbol(int32_t row, int32_t glyph) {
  TDrumBlock* b = Block();
  if (!b || row < 0 || row >= kRows || glyph < 0 || glyph > 3) return;
  const int32_t pitch = PitchOfRow(row);
  if (DrumSymbol(*b, pitch) == glyph + 1) return;
  PushDrumUndo();
  SetDrumSymbol(*b, pitch, glyph + 1);
  grid_->viewport()->update();
  NotifyDrumChange();
}

bool TDrumDisplayDia::eventFilter(QObject* watched, QEvent* event) {
  // grid_ is used without a test because the destructor removes this filter before it deletes the
  // grid.
  if (watched == grid_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(event);
      const QModelIndex index = grid_->indexAt(e->position().toPoint());
      if (e->button() == Qt::LeftButton && index.isValid()) {
        if (index.column() == 0) {
          Audition(index.row());
        } else if (index.column() == 3) {
          // A head can be chosen with a single click on any row, so the row is made current along
          // with it.
          grid_->setCurrentIndex(index);
          const int32_t glyph = GlyphAt(e->position().toPoint());
          if (glyph >= 0) ChooseSymbol(index.row(), glyph);
        }
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // Any release ends the sound, wherever the pointer has moved in the meantime.
      EndAudition();
    }
  }
  // The events are passed on, so the grid still selects cells and opens editors as usual.
  return QDialog::eventFilter(watched, event);
}

void TDrumDisplayDia::Audition(int32_t row) {
  Museq_D* song = Song();
  TCrossOverGate* gate = common_ ? common_->Gate() : nullptr;
  if (!song || !song->Parts || !gate) return;
  // Ends a pitch whose release did not arrive, so at most one sounds at a time.
  EndAudition();
  const int32_t pitch = PitchOfRow(row);
  // The line is looked up for the chosen set; should no set be chosen, set 0 is used.
  const int32_t line = DrumDisplayLine(*song->Parts, std::max(DisplaySet(), 0));
  gate->PitchSet.SwitchNote(true, line, 100, pitch);
  // Line, pitch and gate are remembered because the set or the song may change before the release,
  // and the switching off must reach the place where the pitch was switched on.
  auditioned_.emplace_back(line, pitch);
  auditionGate_ = gate;
  indicator_->setText(QString::fromStdString(PitchName(pitch, PitchStep(pitch))));
  const QRect cell = grid_->visualRect(model_->index(row, 0));
  // The label is at least 40 pixels wide and a little taller than the row, and is centred on the
  // cell so that it covers the pitch name.
  const QSize size(std::max(cell.width(), 40), cell.height() + 4);
  indicator_->setGeometry(QRect(QPoint(cell.center().x() - size.width() / 2, cell.center().y() - size.height() / 2),
                                size));
  indicator_->show();
  indicator_->raise();
}

// Can be called at any time, also with nothing sounding: the list is then empty and the gate null.
void TDrumDisplayDia::EndAudition() {
  if (auditionGate_)
    for (auto [line, pitch] : auditioned_) auditionGate_->PitchSet.SwitchNote(false, line, 0, pitch);
  auditioned_.clear();
  auditionGate_ = nullptr;
  if (indicator_) indicator_->hide();
}

std::filesystem::path TDrumDisplayDia::TemplateFolder() { return DataDir() / "drms"; }

void TDrumDisplayDia::SaveButtonClick() {
  TDrumBlock* b = Block();
  if (!b) return;
  namespace fs = std::filesystem;
  const fs::path folder = TemplateFolder();
  std::error_code ec;
  // A failure is not reported here. The writing below then fails as well and shows its message.
  fs::create_directories(folder, ec);
  fs::path file;
  // Takes the lowest free number, so a save does not replace an existing template: with DRS_1.drs
  // and DRS_2.drs present the new file is DRS_3.drs. A number that cannot be tested is passed
  // over.
  for (int32_t n = 1; n <= 999 && file.empty(); ++n) {
    fs::path candidate = folder / ("DRS_" + std::to_string(n) + ".drs");
    if (!fs::exists(candidate, ec) && !ec) file = candidate;
  }
  if (file.empty()) {
    Prompts().Message("disk error or to many *.drs files", "");
    return;
  }
  std::string name;
  // Cancelling the prompt and giving an empty name both end the save, before the block or the disk
  // is touched.
  if (!Prompts().InputQuery("Save drum template", "Give name", name) || name.empty()) return;
  // Pitches without a name get their number, so pitch 38 is called "38". This goes into the set
  // itself and not just into the file, which is why the grid is repainted at the end.
  for (int32_t p = 0; p < kDrumPitches; ++p)
    if (DrumNameBytes(*b, p).empty()) SetDrumNameBytes(*b, p, std::to_string(p));
  // The name line is one line whatever was typed.
  std::string nameBytes = Utf8ToCp1252(name);
  std::replace(nameBytes.begin(), nameBytes.end(), '\n', ' ');
  std::replace(nameBytes.begin(), nameBytes.end(), '\r', ' ');
  const std::string text = WriteDrumTemplate(*b, nameBytes);
  try {
    WriteFileAtomically(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  } catch (const EQuor&) {
    Prompts().Message(LangText(158), "");
  }
  grid_->viewport()->update();
}

// Menu and templates_ are rebuilt together, because each item keeps only its index into the list.
void TDrumDisplayDia::FillLoadMenu() {
  loadMenu_->clear();
  templates_.clear();
  const std::filesystem::path folder = TemplateFolder();
  for (const std::string& name : SortedFileList(folder, "*.drs")) {
    const std::filesystem::path file = folder / name;
    std::string first;
    {
      std::ifstream in(file, std::ios::binary);
      // The name stands in the first line, so the rest of the file is not read until the template
      // is chosen. A file that cannot be opened gives an empty line and is still listed.
      std::getline(in, first);
    }
    // A file that is no template may have a very long first line, which would make the menu too
    // wide.
    if (first.size() > 200) first.resize(200);
    const int32_t index = static_cast<int32_t>(templates_.size());
    templates_.push_back(file);
    QAction* item = loadMenu_->addAction(QString::fromStdString(Cp1252ToUtf8(DrumTemplateName(first))));
    connect(item, &QAction::triggered, this, [this, index] { LoadItemClick(index); });
  }
}

void TDrumDisplayDia::LoadButtonClick() {
  // Filled at each click, so templates saved or removed since the last time are seen.
  FillLoadMenu();
  // popup returns at once and the choice comes later through the item's signal, so the paths have
  // to outlive this method.
  loadMenu_->popup(load_->mapToGlobal(QPoint(0, load_->height())));
}

void TDrumDisplayDia::LoadItemClick(int32_t index) {
  TDrumBlock* b = Block();
  if (!b || index < 0 || index >= static_cast<int32_t>(templates_.size())) return;
  std::error_code ec;
  // The size is asked before the file is read, so an oversized file is refused without being
  // loaded into memory.
  const auto size = std::filesystem::file_size(templates_[static_cast<size_t>(index)], ec);
  std::vector<uint8_t> bytes;
  TDrumBlock read{};
  // The template is read into a block of its own: the set takes it only
  // when it was read to its end.
  if (ec || size > kMaxTemplateBytes || !ReadWholeFile(templates_[static_cast<size_t>(index)], bytes) ||
      !ReadDrumTemplate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), read)) {
    Prompts().Message(LangText(157), "");
    return;
  }
  // The undo step is pushed once the template has been read completely, so a failed load leaves
  // neither a step nor a half-changed set.
  PushDrumUndo();
  *b = read;
  grid_->viewport()->update();
  if (OnChange) OnChange(kNamesChanged, 0);
}

}  // namespace quor
